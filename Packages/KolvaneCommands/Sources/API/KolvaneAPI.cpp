/*
 * Keeps the process-wide hub's services, its client to the command host and a map from command id
 * to CommandAPI object. configure has to come first, since loading and unloading stop the process
 * without a client. Loading registers a new object, sends the package through the client and, on
 * the answer, tells the recovery observer before the caller. The fields are shared between threads
 * under lock_, which is not recursive: methods copy or swap them under the lock, then call out and
 * release old objects after leaving it.
 */
#include "KolvaneCommands/API/KolvaneAPI.hpp"

#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/JavaScript/JSExceptionError.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Helpers/Optional+Additions.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/XPCError.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// Holds the hub for the whole process: never destroyed, so nothing runs the
// hub's teardown while other threads may still use it at exit.
union Immortal {
    std::shared_ptr<KolvaneAPI> hub;
    explicit Immortal(std::shared_ptr<KolvaneAPI> hub) : hub(std::move(hub)) {}
    // A union does not destroy its members by itself, so this empty body leaves the hub's
    // reference count untouched. It must be written out, because the member's own destructor is
    // not trivial.
    ~Immortal() {}
};

} // namespace

const std::shared_ptr<KolvaneAPI>& KolvaneAPI::shared() {
    // The constructor is private, which rules out make_shared. The hub must be owned by a
    // shared_ptr from the start, as configure calls shared_from_this. A local static is
    // initialised once, even when several threads arrive together.
    static Immortal instance(std::shared_ptr<KolvaneAPI>(new KolvaneAPI()));
    return instance.hub;
}

KolvaneAPI::KolvaneAPI() = default;

KolvaneAPI::~KolvaneAPI() {
    logger().debug("Deinit");
}

void KolvaneAPI::configure(std::shared_ptr<AppManager> appManager, std::shared_ptr<ExtensionRegistry> extensionRegistry,
                           const ClientFactory& makeClient) {
    {
        // The services are stored before the client is made, because the client connects at once
        // and its events may need them. The lock is released before the factory runs, so the
        // factory can call the hub.
        std::lock_guard guard(lock_);
        appManager_ = std::move(appManager);
        extensionRegistry_ = std::move(extensionRegistry);
    }
    assertMainThread();
    auto client = makeClient(shared_from_this());
    // Set only now, after the client has connected: earlier events find no handler.
    std::weak_ptr<KolvaneAPI> weakHub = weak_from_this();
    // The client keeps the handlers, so a strong reference to it in them would form a cycle and it
    // would never be released.
    std::weak_ptr<CommandAPIClientProtocol> weakClient = client;
    client->setConnectionHandlers(
        [weakHub, weakClient] {
            if (auto hub = weakHub.lock()) hub->handleConnectionLoss(Loss::interrupted, weakClient.lock());
        },
        [weakHub, weakClient] {
            if (auto hub = weakHub.lock()) hub->handleConnectionLoss(Loss::invalidated, weakClient.lock());
        });
    std::shared_ptr<CommandAPIClientProtocol> previous;
    {
        std::lock_guard guard(lock_);
        // From here on commandClient() returns the new client; the old one is only taken out, and
        // is released after the lock so that its teardown cannot block on the hub.
        previous = std::exchange(commandClient_, client);
    }
    previous.reset();
    // The block holds the client itself, so the ping goes out even if another configure replaces
    // it first. The reply is only logged.
    DispatchQueue::global(QoS::background).async([client] {
        client->ping([](Result<std::string> reply) {
            if (reply)
                logger().info(*reply);
            else
                logger().warning("Ping failed", reply.error());
        });
    });
    logger().debug("Configure");
}

std::shared_ptr<AppManager> KolvaneAPI::appManager() const {
    std::shared_ptr<AppManager> manager;
    {
        std::lock_guard guard(lock_);
        manager = appManager_;
    }
    // Checked after the lock is released; an empty pointer stops the process here.
    return required(std::move(manager));
}

std::shared_ptr<ExtensionRegistry> KolvaneAPI::extensionRegistry() const {
    std::lock_guard guard(lock_);
    // Handed out as it is, so it may be null before configure, unlike the manager and the client.
    return extensionRegistry_;
}

std::shared_ptr<CommandAPIClientProtocol> KolvaneAPI::commandClient() const {
    return required(currentClient());
}

std::shared_ptr<CommandAPIClientProtocol> KolvaneAPI::currentClient() const {
    std::lock_guard guard(lock_);
    return commandClient_;
}

void KolvaneAPI::loadCommand(ExtensionPackage package, std::shared_ptr<KolvaneCommandView> view,
                             Completion<ExtensionPackage> completion) {
    load(std::move(package), std::move(view), false, std::move(completion));
}

// Common path of first loads and reloads; the flag only decides whether the observer hears of the
// answer through commandReloaded. Without a launch command the completion runs before this
// returns, and nothing is registered.
void KolvaneAPI::load(ExtensionPackage package, std::shared_ptr<KolvaneCommandView> view, bool reload,
                      Completion<ExtensionPackage> completion) {
    if (!package.launchCommand) {
        completion(std::unexpected(KolvaneError("No launch command set in package: " + package.id.rawValue())));
        return;
    }
    auto api = CommandAPI::make(package.launchCommand->id, package, view);
    std::shared_ptr<CommandAPI> replaced;
    {
        std::lock_guard guard(lock_);
        // Registered before the request is sent, so that messages the command sends while loading
        // already find their object. On a first load the entry is new and the replaced pointer is
        // null.
        replaced = std::exchange(commands_[api->id()], api);
    }
    // The replaced object's teardown runs here, outside the hub's lock.
    replaced.reset();
    // The answer holds the hub and the command object weakly, so a pending load keeps neither
    // alive. The caller's completion runs even when the hub is gone.
    commandClient()->loadCommand(std::move(package),
                                 [weak = weak_from_this(), loaded = std::weak_ptr<CommandAPI>(api), reload,
                                  completion = std::move(completion)](Result<ExtensionPackage> result) mutable {
                                     if (auto hub = weak.lock()) hub->loadAnswered(loaded, reload, result);
                                     completion(std::move(result));
                                 });
}

void KolvaneAPI::loadAnswered(const std::weak_ptr<CommandAPI>& loaded, bool reload,
                              const Result<ExtensionPackage>& result) {
    // The object is compared, not just its id: if a command is loaded twice in a row, the first
    // answer finds its object released or replaced and is ignored.
    auto api = loaded.lock();
    // Loaded again or unloaded since: a later answer tells about it.
    if (!api || registeredAPI(api->id()) != api) return;
    const bool view = api->package().commandKind() == ExtensionCommandKind::view;
    auto observer = recoveryObserver();
    // The connection reports this loss too, maybe only after this answer: a
    // view command is loaded again then.
    if (!result && result.error().underlyingIs<XPCError>()) {
        // Only view commands are reported here, as they are the ones to be loaded again.
        if (view && observer.commandLost) observer.commandLost(api->id(), true);
        return;
    }
    if (reload && observer.commandReloaded) observer.commandReloaded(api->id(), result);
}

void KolvaneAPI::setRecoveryObserver(RecoveryObserver observer) {
    std::lock_guard guard(lock_);
    // Swapping leaves the old observer in the parameter, which is destroyed after the guard, so
    // whatever its functions captured is released without the lock.
    std::swap(recoveryObserver_, observer);
}

KolvaneAPI::RecoveryObserver KolvaneAPI::recoveryObserver() const {
    std::lock_guard guard(lock_);
    return recoveryObserver_;
}

void KolvaneAPI::unloadCommand(const ExtensionId& id, Completion<Unit> completion) {
    std::shared_ptr<CommandAPI> removed;
    {
        std::lock_guard guard(lock_);
        if (auto found = commands_.find(id); found != commands_.end()) {
            removed = std::move(found->second);
            commands_.erase(found);
        }
    }
    removed.reset();
    // Sent even when the id was not registered here, so the service has the last word on what is
    // loaded.
    commandClient()->unloadCommand(id, std::move(completion));
}

std::shared_ptr<CommandAPI> KolvaneAPI::api(const ExtensionId& id) const {
    return registeredAPI(id);
}

std::shared_ptr<CommandAPI> KolvaneAPI::registeredAPI(const ExtensionId& id) const {
    std::lock_guard guard(lock_);
    auto found = commands_.find(id);
    // A shared reference, so the object outlives a concurrent unload for as long as the caller
    // holds it.
    return found == commands_.end() ? nullptr : found->second;
}

void KolvaneAPI::uninstallCommand(const ExtensionCommand& command) {
    // Two ids are in play: the extension's locates the package, the command's finds the loaded
    // object.
    const ExtensionId extensionId = command.extension.id();
    auto url = ExtensionPackage::packageURL(extensionId);
    if (!url) {
        logger().error("Could not uninstall command: " + command.id().rawValue(), url.error());
        return;
    }
    auto api = registeredAPI(command.id());
    // A temporary object for a command that is not loaded; released on return.
    if (!api) api = CommandAPI::make(command.id(), ExtensionPackage(extensionId, std::move(*url)), nullptr);
    api->uninstall();
}

void KolvaneAPI::logException(const ExtensionId& commandId, const ValueMap& exception) {
    auto api = registeredAPI(commandId);
    if (!api) {
        logger().error("Invalid command API for: " + commandId.rawValue());
        return;
    }
    auto parsed = JSException::fromDictionary(exception);
    if (!parsed) {
        // An exception that cannot be parsed is logged in raw form and not shown to the user.
        api->writeSystemLog(OSLogType::fault, "Exception: " + Value(exception).description());
        return;
    }
    api->writeSystemLog(OSLogType::fault, "Exception: " + parsed->debugDescription());
    // Moves the parsed exception away, so its description had to be written to the log before
    // this.
    ErrorPtr error = std::make_shared<JSExceptionError>(std::move(*parsed));
    mainCurrentOrAsync([manager = appManager(), error] { manager->showError(error, "Exception"); });
}

void KolvaneAPI::debug(const ExtensionPackage& package, std::string_view message) {
    auto api = package.launchCommand ? registeredAPI(package.launchCommand->id) : nullptr;
    if (!api) {
        logger().error("Invalid command API for package: " + package.id.rawValue());
        return;
    }
    api->writeSystemLog(OSLogType::debug, message);
}

void KolvaneAPI::error(const ExtensionPackage& package, std::string_view message) {
    auto api = package.launchCommand ? registeredAPI(package.launchCommand->id) : nullptr;
    if (!api) {
        logger().error("Invalid command API for package: " + package.id.rawValue());
        return;
    }
    // Errors go out with the fault type, as logged exceptions do.
    api->writeSystemLog(OSLogType::fault, message);
}

void KolvaneAPI::resetForTesting() {
    std::shared_ptr<AppManager> manager;
    std::shared_ptr<ExtensionRegistry> registry;
    std::shared_ptr<CommandAPIClientProtocol> client;
    std::unordered_map<ExtensionId, std::shared_ptr<CommandAPI>> commands;
    Recovery recovery;
    RecoveryObserver observer;
    {
        // Everything moves into locals declared outside this block and is released after the lock.
        // Locals die in reverse order, so the command objects go before the client, and the
        // manager goes last.
        std::lock_guard guard(lock_);
        observer = std::exchange(recoveryObserver_, RecoveryObserver{});
        manager = std::move(appManager_);
        registry = std::move(extensionRegistry_);
        client = std::move(commandClient_);
        commands.swap(commands_);
        recovery = std::exchange(recovery_, Recovery{});
    }
    // Cancels a recovery attempt still waiting from before the reset.
    if (recovery.scheduled) recovery.scheduled->cancel();
}

} // namespace kolvane
