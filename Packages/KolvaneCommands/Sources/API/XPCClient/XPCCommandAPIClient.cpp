/*
 * Connects the launcher to the command host and turns pings, loads, unloads, events and
 * termination into messages to it. make() builds the client and connects; makeConnection() sets up
 * a connection with its own XPCKolvaneAPI and stores both in link_ under linkMutex_, and the
 * requests then work on a copy taken through link(). Each connection's handlers carry the
 * generation they were made with, so the end of a replaced connection is not taken for the end of
 * the current one. The counter of awaited events belongs to the client and goes on across
 * reconnects.
 */
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"

#include "KolvaneCommands/API/XPCClient/AwaitedCallbacks.hpp"
#include "KolvaneCommands/API/XPCClient/XPCKolvaneAPI.hpp"
#include "KolvaneCommands/API/XPCClient/XPCRequest.hpp"
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// How often the launcher looks at whether its service still answers.
constexpr std::chrono::milliseconds kLivenessInterval{2000};

// The service's failure text of a load or an unload; any other object reads as "".
KolvaneError serviceFailure(const Value& error) {
    const auto* text = error.asString();
    return KolvaneError(text ? *text : std::string());
}

// One completion for the two ends of a request, of which exactly one runs.
template <typename T> std::shared_ptr<Completion<T>> shared(Completion<T> completion) {
    return std::make_shared<Completion<T>>(std::move(completion));
}

} // namespace

std::filesystem::path XPCCommandAPIClient::defaultServiceExecutable() {
    return defaultServiceExecutable(ProcessInfo::executableDirectory());
}

// The path beside the executable wins when both exist. From /opt/k/bin the second candidate is
// /opt/k/bin/../libexec/kolvane-command-host, which is normalised to
// /opt/k/libexec/kolvane-command-host by its text alone, without resolving symbolic links.
std::filesystem::path XPCCommandAPIClient::defaultServiceExecutable(const std::filesystem::path& executableFolder) {
    auto beside = executableFolder / kServiceName;
    auto installed = (executableFolder / ".." / "libexec" / kServiceName).lexically_normal();
    // The overloads that take an error code do not throw: a path that cannot be examined simply
    // counts as absent.
    std::error_code error;
    // When neither exists, the place beside is the one an error should name.
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) return installed;
    return beside;
}

std::shared_ptr<XPCCommandAPIClient> XPCCommandAPIClient::make(const std::shared_ptr<KolvaneAPI>& kolvaneAPI,
                                                               Options options) {
    auto executable = options.serviceExecutable.value_or(defaultServiceExecutable());
    // The connection is made only after a shared_ptr owns the client, because makeConnection()
    // takes weak_from_this(), which is still empty inside the constructor. Connecting there would
    // leave the handlers with a client they can never reach.
    std::shared_ptr<XPCCommandAPIClient> client(
        new XPCCommandAPIClient(kolvaneAPI, std::move(executable), options.serviceOutput, options.serviceLogLevel));
    if (auto connected = client->connect(); !connected)
        logger().error("Could not connect to the command host", connected.error());
    return client;
}

KolvaneAPI::ClientFactory XPCCommandAPIClient::factory(Options options) {
    // The factory owns its options and passes a copy to each make(), so it can be called more than
    // once.
    return [options = std::move(options)](
               const std::shared_ptr<KolvaneAPI>& kolvaneAPI) -> std::shared_ptr<CommandAPIClientProtocol> {
        return make(kolvaneAPI, options);
    };
}

XPCCommandAPIClient::XPCCommandAPIClient(std::weak_ptr<KolvaneAPI> kolvaneAPI, std::filesystem::path serviceExecutable,
                                         std::optional<int> serviceOutput, std::optional<Logger::Level> serviceLogLevel)
    : kolvaneAPI_(std::move(kolvaneAPI)), serviceExecutable_(std::move(serviceExecutable)),
      serviceOutput_(serviceOutput), serviceLogLevel_(serviceLogLevel),
      awaitedCallbacks_(std::make_shared<AwaitedCallbacks>()) {
    logger().debug("Init");
}

XPCCommandAPIClient::~XPCCommandAPIClient() {
    // The handlers hold the client weakly: this invalidation reports nothing.
    if (link_.connection) link_.connection->invalidate();
    logger().info("Disconnect");
    logger().debug("Deinit");
}

// Returns a copy, so the mutex is held only for the copying, and the connection stays alive for
// the caller even if makeConnection() replaces it meanwhile.
XPCCommandAPIClient::Link XPCCommandAPIClient::link() const {
    std::lock_guard guard(linkMutex_);
    return link_;
}

bool XPCCommandAPIClient::isCurrent(std::uint64_t generation) const {
    std::lock_guard guard(linkMutex_);
    return generation == generation_;
}

bool XPCCommandAPIClient::isConnected() const {
    auto current = link();
    return current.connection && current.connection->isValid();
}

std::size_t XPCCommandAPIClient::pendingReplyCount() const {
    auto connection = link().connection;
    return connection ? connection->pendingReplyCount() : 0;
}

// Adds both directions: two requests waiting for the service's answer and one call from the
// service not yet handled make 3.
std::size_t XPCCommandAPIClient::messagesInFlight() const {
    auto connection = link().connection;
    return connection ? connection->pendingReplyCount() + connection->unhandledCallCount() : 0;
}

// The figures are those of the current connection alone, unlike callbacksSent(), whose counter
// outlives a reconnect.
CommandAPIClientProtocol::Arrivals XPCCommandAPIClient::arrivals() const {
    auto connection = link().connection;
    if (!connection) return {};
    const auto arrivals = connection->arrivals();
    return {arrivals.bytes, arrivals.framesBegun, arrivals.framesHandedOver};
}

std::uint64_t XPCCommandAPIClient::callbacksSent() const {
    return awaitedCallbacks_->sent();
}

std::optional<std::uint64_t> XPCCommandAPIClient::firstCallbackAwaited() const {
    return awaitedCallbacks_->first();
}

std::optional<pid_t> XPCCommandAPIClient::serviceProcessIdentifier() const {
    auto current = link();
    return current.connection ? current.connection->processIdentifier() : std::nullopt;
}

std::optional<DispatchQueue> XPCCommandAPIClient::connectionQueue() const {
    auto current = link();
    return current.connection ? std::optional(current.connection->queue()) : std::nullopt;
}

// Prepares the new connection completely before it takes the place of the old one. A failure of
// the check below returns before link_ is touched, so an earlier connection stays in use.
Result<Unit> XPCCommandAPIClient::makeConnection() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(serviceExecutable_, error) || ::access(serviceExecutable_.c_str(), X_OK) != 0)
        return std::unexpected(
            KolvaneError("The command host " + serviceExecutable_.string() + " is not an executable file"));

    // Each connection gets its own exported object, but all of them count in the same
    // awaitedCallbacks_, so event numbers keep rising after a reconnect.
    auto exported = XPCKolvaneAPI::make(kolvaneAPI_, awaitedCallbacks_);
    std::map<std::string, std::string> environment;
    if (serviceLogLevel_)
        environment.emplace(CommandHostSettings::kLogLevelVariable,
                            CommandHostSettings::logLevelValue(*serviceLogLevel_));
    auto connection = XPCConnection::makeServiceConnection(
        serviceExecutable_, serviceOutput_.value_or(XPCConnection::kStandardError), std::move(environment));
    connection->setRemoteObjectInterface(XPCExtensionAPIProtocol::interface());
    // A service that stops answering (stopped, or hung) is ended and counts as lost, as a crashed one.
    const auto grace = CommandHostSettings::read(*UserDefaults::standard()).pingTimeout;
    // The check runs at half the grace time, kept between 10 ms and kLivenessInterval: a grace of
    // 1000 ms gives 500 ms, one of 10000 ms gives 2000 ms instead of 5000, and one of 4 ms gives
    // 10 ms.
    connection->setLivenessCheck(std::string(XPCExtensionAPIProtocol::kPing),
                                 std::clamp(grace / 2, std::chrono::milliseconds(10), kLivenessInterval), grace);
    connection->setExportedObject(exported, XPCKolvaneAPI::messageTable());
    // The exported object holds the connection weakly, so this adds no ownership cycle. The flag
    // tells it that a process stands behind the connection, which relayCallback() relies on to
    // notice that the process has ended.
    exported->setConnection(connection, true);

    Link previous;
    std::uint64_t generation = 0;
    {
        // Generation and link change under one lock, before the old connection is invalidated
        // below. If that one was generation 1, its handlers now compare 1 with 2 and stay silent;
        // invalidating it first would report a loss that is really a replacement.
        std::lock_guard guard(linkMutex_);
        generation = ++generation_;
        previous = std::exchange(link_, Link{connection, exported});
    }
    // The client owns the connection, and the connection keeps its handlers: a strong pointer in
    // them would keep the client alive for good.
    std::weak_ptr<XPCCommandAPIClient> weak = weak_from_this();
    connection->setInterruptionHandler([weak, generation] {
        if (auto self = weak.lock(); self && self->isCurrent(generation)) self->connectionInterrupted();
    });
    connection->setInvalidationHandler([weak, generation] {
        if (auto self = weak.lock(); self && self->isCurrent(generation)) self->connectionInvalidated();
    });
    // Resumed only once the exported object and the handlers are set and link_ names this
    // connection, so that a handler that runs right away already passes isCurrent().
    connection->resume();
    // Ends the previous service; its handlers find themselves replaced and report nothing.
    if (previous.connection) previous.connection->invalidate();
    logger().info("Connect");
    return Unit{};
}

// Leaves link_ and generation_ as they are. The invalidation handler therefore still counts as
// current and reaches connectionInvalidated(), unlike when a connection is replaced or the client
// is destroyed.
void XPCCommandAPIClient::closeConnection() {
    if (auto connection = link().connection) connection->invalidate();
    logger().info("Disconnect");
}

// The service's answer is only logged, and a failure is dropped: the caller learns nothing of the
// outcome from here.
void XPCCommandAPIClient::requestTermination() {
    auto connection = link().connection;
    if (!connection) return;
    XPCRequest::send(
        connection, XPCExtensionAPIProtocol::kTerminate, [](std::string text) { logger().info(text); },
        [](ErrorPtr) {});
}

void XPCCommandAPIClient::ping(Completion<std::string> reply) {
    // The measurement is ended in the answer handler alone, so a ping that fails does not end it.
    auto measured = logger().measureAsync("ping", 0.1, true);
    auto completion = shared(std::move(reply));
    // Both outcomes hop to the main queue, the failure too, so the caller's reply runs there
    // whichever way the ping ends.
    XPCRequest::send(
        link().connection, XPCExtensionAPIProtocol::kPing,
        [completion, measured](std::string text) {
            DispatchQueue::main().async([completion, measured, text = std::move(text)]() mutable {
                measured();
                (*completion)(std::move(text));
            });
        },
        [completion](ErrorPtr cause) {
            DispatchQueue::main().async([completion, cause = std::move(cause)] {
                (*completion)(std::unexpected(XPCRequest::notConnected(cause)));
            });
        });
}

void XPCCommandAPIClient::loadCommand(ExtensionPackage package, Completion<ExtensionPackage> completion) {
    if (package.manifest) {
        sendLoad(std::move(package), std::move(completion));
        return;
    }
    // Reading the manifest may outlast the client, so the handler holds it weakly. If the client
    // has gone by then, the completion still runs, with the not connected error.
    loader_.loadManifest(std::move(package), [weak = weak_from_this(), completion = std::move(completion)](
                                                 Result<ExtensionPackage> loaded) mutable {
        if (!loaded) return completion(std::unexpected(std::move(loaded).error()));
        auto self = weak.lock();
        if (!self) return completion(std::unexpected(XPCRequest::notConnected()));
        self->sendLoad(std::move(*loaded), std::move(completion));
    });
}

// The package travels as the bytes of its JSON, while the original stays in the answer handler. On
// success the caller gets that original back; the service's result value is ignored and only the
// presence of an error decides.
void XPCCommandAPIClient::sendLoad(ExtensionPackage package, Completion<ExtensionPackage> completion) const {
    auto json = logger().measure("Encode package", 0.1, [&] { return package.toJSON(); });
    XPCArguments arguments;
    arguments.set("packageData", Value(Bytes(json.begin(), json.end())));
    // Shared because the answer handler and the failure handler both need the completion, and only
    // one of them will use it.
    auto done = shared(std::move(completion));
    XPCRequest::send(
        link().connection, XPCExtensionAPIProtocol::kLoadCommand, std::move(arguments),
        [done, package = std::move(package)](std::optional<Value>, std::optional<Value> error) mutable {
            if (error) return (*done)(std::unexpected(serviceFailure(*error)));
            logger().info("Loaded package: " + package.id.rawValue());
            (*done)(std::move(package));
        },
        [done](ErrorPtr cause) {
            // A service that went away during the load is what happened, not a missing connection.
            const auto* lost = dynamic_cast<const XPCError*>(cause.get());
            // Only an interruption gets the load's own message, with the cause kept beside it. A
            // service killed halfway through a load thus reads as kLoadInterruptedMessage, while
            // any other cause becomes the general not connected error.
            const bool interrupted = lost && lost->xpcCode() == XPCError::Code::connectionInterrupted;
            if (interrupted)
                return (*done)(std::unexpected(
                    KolvaneError(KolvaneError::Both{std::string(kLoadInterruptedMessage), std::move(cause)},
                                 std::source_location::current())));
            (*done)(std::unexpected(XPCRequest::notConnected(std::move(cause))));
        });
}

// The handler captures a copy of the id, since the caller's reference need not live until the
// service answers.
void XPCCommandAPIClient::unloadCommand(const ExtensionId& id, Completion<Unit> completion) {
    auto done = shared(std::move(completion));
    XPCRequest::send(
        link().connection, XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(id.rawValue())),
        [done, id](std::optional<Value>, std::optional<Value> error) {
            if (error) return (*done)(std::unexpected(serviceFailure(*error)));
            logger().info("Unloaded package: " + id.rawValue());
            (*done)(Unit{});
        },
        [done](ErrorPtr cause) { (*done)(std::unexpected(XPCRequest::notConnected(std::move(cause)))); });
}

void XPCCommandAPIClient::callback(CallbackMessage message, Completion<std::optional<Value>> completion) {
    // The exported object is missing only until a first makeConnection() succeeds, as nothing sets
    // link_ back to empty.
    auto exported = link().exported;
    if (!exported) {
        completion(std::unexpected(XPCRequest::notConnected()));
        return;
    }
    // No process is named here, so the event goes to whichever service process the connection has
    // now, unlike the events of relayCallback(), which are tied to one process.
    exported->sendCallback(std::move(message), std::nullopt, std::move(completion));
}

} // namespace kolvane
