#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/Commands/PackageLoader.hpp"
#include "KolvaneCommands/JavaScript/JSEnvironment.hpp"
#include "KolvaneCommands/JavaScript/ShippedAPIScript.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchBlockingScope.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <utility>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {
namespace {

std::atomic<bool> keepsSpareEngines = false;

// Ready or being made at once. Making one takes longer than a load, so with a single one
// loads that follow each other closely would wait for it.
constexpr std::size_t kSpareEngines = 2;

} // namespace

// A registry's spare engines. Their preparations hold them, never the registry.
struct JSEngines::Spare {
    // Entered while a preparation runs.
    DispatchGroup preparing;
    std::mutex mutex;
    std::condition_variable changed;               // a preparation ended, or the registry closed
    std::deque<std::shared_ptr<JSEngine>> engines; // guarded by mutex: ready, the oldest first
    std::size_t preparations = 0;                  // guarded by mutex: running
    std::size_t waiters = 0;                       // guarded by mutex: loads waiting in take()
    bool isClosed = false; // guarded by mutex: no more spares once the registry dropped its engines

    // Starts making spare engines on global queues until `count` are ready or being made.
    // `warmsUp`: whether each one compiles the API script's code ahead (JSEngine::warmUp).
    static void prepare(const std::shared_ptr<Spare>& spare, std::size_t count, bool warmsUp);
    // The oldest spare engine, waiting for a preparation when none is ready, if it ran this API script.
    std::shared_ptr<JSEngine> take(const URL& api, const std::string& apiSource);

  private:
    static void prepareOne(const std::shared_ptr<Spare>& spare, bool warmsUp);
};

void JSEngines::Spare::prepare(const std::shared_ptr<Spare>& spare, std::size_t count, bool warmsUp) {
    std::size_t started = 0;
    {
        std::lock_guard lock(spare->mutex);
        if (spare->isClosed) return;
        const auto present = spare->engines.size() + spare->preparations;
        started = count > present ? count - present : 0;
        spare->preparations += started;
    }
    for (std::size_t index = 0; index < started; ++index)
        prepareOne(spare, warmsUp);
}

void JSEngines::Spare::prepareOne(const std::shared_ptr<Spare>& spare, bool warmsUp) {
    spare->preparing.enter();
    // The machine takes longest to make: the API script is read and checked meanwhile (unless
    // its file is unchanged since it was last found valid).
    struct Parts {
        std::shared_ptr<JSEngine> engine;
        std::shared_ptr<const std::string> api; // only the script this build ships
    };
    auto parts = std::make_shared<Parts>();
    DispatchGroup group;
    const auto queue = DispatchQueue::global(QoS::userInteractive);
    queue.async(group, [parts] { parts->engine = JSEngine::make(std::nullopt); });
    auto apiFile = ExtensionPackage::apiFile();
    queue.async(group, [parts, apiFile] {
        if ((parts->api = ShippedAPIScript::unchanged(apiFile.url))) return;
        // Stamped before the reading, so that a change during it shows at the next load.
        auto stamp = ShippedAPIScript::stamp(apiFile.url);
        auto files = PackageLoader().readFiles({apiFile});
        if (auto found = files.find(apiFile); found != files.end()) {
            auto text = std::make_shared<const std::string>(found->second.begin(), found->second.end());
            if (ShippedAPIScript::check(*text, apiFile.url, stamp)) parts->api = std::move(text);
        }
    });
    group.notify(queue, [spare, parts, warmsUp, url = apiFile.url] {
        auto engine = std::move(parts->engine);
        // A load that already waits gets this one as soon as it can: without the warm-up,
        // which would take longer than the code it compiles saves that load.
        bool warms = warmsUp;
        if (warms) {
            std::lock_guard lock(spare->mutex);
            warms = spare->waiters == 0;
        }
        if (engine && parts->api && warms) engine->warmUp(url, *parts->api);
        if (!engine || !parts->api || !engine->prepareAPI(url, std::move(parts->api))) engine = nullptr;
        {
            std::lock_guard lock(spare->mutex);
            if (!spare->isClosed && engine) spare->engines.push_back(std::exchange(engine, nullptr));
            --spare->preparations;
        }
        spare->changed.notify_all();
        // A spare of a registry that closed meanwhile ends here, outside the lock.
        engine = nullptr;
        spare->preparing.leave();
    });
}

std::shared_ptr<JSEngine> JSEngines::Spare::take(const URL& api, const std::string& apiSource) {
    std::shared_ptr<JSEngine> engine;
    {
        std::unique_lock lock(mutex);
        ++waiters;
        changed.wait(lock, [&] { return !engines.empty() || preparations == 0 || isClosed; });
        --waiters;
        if (engines.empty()) return nullptr;
        engine = std::move(engines.front());
        engines.pop_front();
    }
    // One made for another API script ends outside the lock.
    if (!engine->hasPreparedAPI(api, apiSource)) return nullptr;
    return engine;
}

// Never destroyed: a spare may still be being made when the process ends.
std::mutex& JSEngines::earlySpareLock() {
    static dispatch_detail::NoDestructor<std::mutex> lock;
    return *lock;
}

std::shared_ptr<JSEngines::Spare>& JSEngines::earlySpare() {
    static dispatch_detail::NoDestructor<std::shared_ptr<Spare>> spare;
    return *spare;
}

JSEngines::JSEngines() : spare_(keepsSpareEngines ? takeEarlySpare() : nullptr) {}

std::shared_ptr<JSEngines::Spare> JSEngines::takeEarlySpare() {
    std::lock_guard lock(earlySpareLock());
    auto taken = std::exchange(earlySpare(), nullptr);
    return taken ? taken : std::make_shared<Spare>();
}

void JSEngines::prepareSpareEngine() {
    if (!keepsSpareEngines) return;
    std::shared_ptr<Spare> spare;
    {
        std::lock_guard lock(earlySpareLock());
        if (earlySpare()) return;
        earlySpare() = spare = std::make_shared<Spare>();
    }
    // One, made as fast as it can be: at the process's start the first load is on its way.
    Spare::prepare(spare, 1, false);
}

void JSEngines::waitForSpareEngine() const {
    if (spare_) spare_->preparing.wait();
}

std::shared_ptr<JSEngines> JSEngines::make() {
    return std::shared_ptr<JSEngines>(new JSEngines());
}

void JSEngines::setKeepsSpareEngines(bool keeps) {
    keepsSpareEngines = keeps;
}

void JSEngines::load(ExtensionPackage package, JSEngine::APIHandler apiHandler,
                     JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion) {
    DispatchQueue::global(QoS::userInteractive)
        .async([weak = weak_from_this(), package = std::move(package), apiHandler = std::move(apiHandler),
                exceptionHandler = std::move(exceptionHandler), completion = std::move(completion)]() mutable {
            if (auto self = weak.lock())
                self->loadHere(std::move(package), std::move(apiHandler), std::move(exceptionHandler),
                               std::move(completion));
        });
}

void JSEngines::loadHere(ExtensionPackage package, JSEngine::APIHandler apiHandler,
                         JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion) {
    // The JavaScript may run for long, and the files may be slow to read: the dispatch pool
    // may start another worker meanwhile.
    DispatchBlockingScope running;
    const auto apiFile = ExtensionPackage::apiFile();
    // A spare engine read the API script already: unless its file changed since, it is not read again.
    auto known = ShippedAPIScript::unchanged(apiFile.url);
    auto stamp = known ? std::nullopt : ShippedAPIScript::stamp(apiFile.url);
    auto sources = PackageLoader().readSources(package, known.get());
    if (!sources) {
        completion(std::unexpected(sources.error().wrapped("Could not load sources")));
        return;
    }
    // Nothing of either script runs unless the API script is the one this build ships.
    if (!known && !ShippedAPIScript::check(sources->api, apiFile.url, stamp)) {
        completion(std::unexpected(KolvaneError("Invalid Kolvane API")));
        return;
    }
    initJSEnvironment(std::move(package), *sources, std::move(apiHandler), std::move(exceptionHandler),
                      std::move(completion));
}

void JSEngines::initJSEnvironment(ExtensionPackage package, const CommandSources& sources,
                                  JSEngine::APIHandler apiHandler, JSEngine::ExceptionHandler exceptionHandler,
                                  LoadCompletion completion) {
    auto environment = JSEnvironment::make(std::move(package), sources.envVars());
    if (!environment) {
        completion(std::unexpected(KolvaneError("Incomplete JS environment")));
        return;
    }
    logger().info("Initializing JS environment");
    const auto& launchCommand = environment->package.launchCommand;
    auto entryPoint = environment->package.commandEntryPointFile();
    if (!launchCommand || !entryPoint) {
        completion(std::unexpected(KolvaneError("Invalid launched command")));
        return;
    }
    const auto apiURL = ExtensionPackage::apiFile().url;
    auto engine = this->engine(launchCommand->id, apiURL, sources.api);
    engine->setExceptionHandler(std::move(exceptionHandler));
    // The next spare is started once this command has started (its first call of the API
    // has gone out, or its init has answered): made beside the command's start, it would
    // take the processor and the engine's shared state from it.
    std::function<void()> started;
    if (spare_) {
        started = [weak = weak_from_this(), once = std::make_shared<std::atomic<bool>>(false)] {
            if (once->load(std::memory_order_relaxed) || once->exchange(true)) return;
            // A registry that went away (its connection closed) makes none.
            if (auto self = weak.lock()) Spare::prepare(self->spare_, kSpareEngines, true);
        };
        apiHandler = [handler = std::move(apiHandler),
                      started](const std::string& nameSpace, const std::string& method, ValueMap arguments,
                               std::shared_ptr<JSCallback> callback, std::shared_ptr<JSCallback> completion) {
            if (handler) handler(nameSpace, method, std::move(arguments), std::move(callback), std::move(completion));
            started();
        };
    }
    engine->setAPIHandler(std::move(apiHandler));
    if (auto thrown = engine->setSources(apiURL, sources.api, entryPoint->url, sources.entryPoint)) {
        // A script that did not run to its end exports nothing to call: starting it
        // would only add a second, misleading failure to the first.
        if (started) started();
        // "SyntaxError: Unexpected token '='" for an exception from the script (its
        // position is shown with it); the time limit's stop, which has none, is its text.
        const auto message = thrown->message.value_or("");
        std::string text = thrown->location || message.empty() ? thrown->name : std::string();
        if (!message.empty()) text += (text.empty() ? "" : ": ") + message;
        completion(std::unexpected(KolvaneError(std::move(text))));
        return;
    }
    engine->initializeEnvironment(
        *environment, [started = std::move(started), completion = std::move(completion)](Result<Unit> result) {
            if (started) started();
            if (result) logger().info("JS environment initialized");
            completion(std::move(result));
        });
}

std::shared_ptr<JSEngine> JSEngines::engine(const ExtensionId& id, const URL& api, const std::string& apiSource) {
    if (auto loaded = loadedEngine(id)) return loaded;
    // Waiting for the spare, or making a machine, happens outside the lock.
    auto made = spare_ ? spare_->take(api, apiSource) : nullptr;
    if (made) {
        logger().debug("Spare engine taken");
        made->setName(id.name);
    } else {
        made = JSEngine::make(id.name);
    }
    std::lock_guard lock(lock_);
    auto& engine = engines_[id];
    // A load of the same command that got here first keeps its engine.
    if (!engine) engine = std::move(made);
    return engine;
}

std::shared_ptr<JSEngine> JSEngines::loadedEngine(const ExtensionId& id) const {
    std::lock_guard lock(lock_);
    auto found = engines_.find(id);
    return found == engines_.end() ? nullptr : found->second;
}

void JSEngines::unload(const ExtensionId& id) {
    std::shared_ptr<JSEngine> removed;
    {
        std::lock_guard lock(lock_);
        if (auto found = engines_.find(id); found != engines_.end()) {
            removed = std::move(found->second);
            engines_.erase(found);
        }
        logger().info("Unloaded: " + id.debugDescription());
    }
    // Ending an engine ends its context, which waits for JavaScript running in it: outside the lock.
}

void JSEngines::unloadAll() {
    std::unordered_map<ExtensionId, std::shared_ptr<JSEngine>> removed;
    std::deque<std::shared_ptr<JSEngine>> spares;
    if (spare_) {
        {
            std::lock_guard lock(spare_->mutex);
            spare_->isClosed = true;
            std::swap(spares, spare_->engines);
        }
        spare_->changed.notify_all();
    }
    {
        std::lock_guard lock(lock_);
        std::swap(removed, engines_);
        logger().info("Unloaded all");
    }
}

} // namespace kolvane
