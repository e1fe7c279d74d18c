#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/Commands/PackageLoader.hpp"
#include "KolvaneCommands/JavaScript/JSEnvironment.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

std::shared_ptr<JSEngines> JSEngines::make() {
    return std::shared_ptr<JSEngines>(new JSEngines());
}

void JSEngines::load(ExtensionPackage package, JSEngine::APIHandler apiHandler,
                     JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion) {
    PackageLoader().loadSources(package, [weak = weak_from_this(), package, apiHandler = std::move(apiHandler),
                                          exceptionHandler = std::move(exceptionHandler),
                                          completion = std::move(completion)](Result<CommandSources> sources) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!sources) {
            completion(std::unexpected(sources.error().wrapped("Could not load sources")));
            return;
        }
        // Nothing of either script runs unless the API script is the one this build ships.
        if (!sources->hasValidAPI()) {
            completion(std::unexpected(KolvaneError("Invalid Kolvane API")));
            return;
        }
        self->initJSEnvironment(std::move(package), *sources, std::move(apiHandler), std::move(exceptionHandler),
                                std::move(completion));
    });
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
    auto engine = this->engine(launchCommand->id);
    engine->setExceptionHandler(std::move(exceptionHandler));
    engine->setAPIHandler(std::move(apiHandler));
    engine->setSources(ExtensionPackage::apiFile().url, sources.api, entryPoint->url, sources.entryPoint);
    engine->initializeEnvironment(*environment, [completion = std::move(completion)](Result<Unit> result) {
        if (result) logger().info("JS environment initialized");
        completion(std::move(result));
    });
}

std::shared_ptr<JSEngine> JSEngines::engine(const ExtensionId& id) {
    std::lock_guard lock(lock_);
    auto& engine = engines_[id];
    if (!engine) engine = JSEngine::make(id.name);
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
    {
        std::lock_guard lock(lock_);
        std::swap(removed, engines_);
        logger().info("Unloaded all");
    }
}

} // namespace kolvane
