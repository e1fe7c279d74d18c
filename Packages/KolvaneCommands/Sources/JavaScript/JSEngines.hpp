#pragma once
#include "KolvaneCommands/Commands/CommandSources.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kolvane {

// The JavaScript engines of one connection, one per launch command, and the
// sequence that starts a command: read the API script and the entry script,
// check the API script's digest, build the environment, get or make the
// command's engine, install its handlers and sources, and call
// KolvaneCommand.init.
class JSEngines : public std::enable_shared_from_this<JSEngines> {
  public:
    // Called for every answer of the JavaScript side to KolvaneCommand.init, or
    // with the failure that stopped the load; possibly never (a command that
    // never answers, or engines that went away before the sources were read).
    using LoadCompletion = std::function<void(Result<Unit>)>;

    static std::shared_ptr<JSEngines> make();
    JSEngines(const JSEngines&) = delete;
    JSEngines& operator=(const JSEngines&) = delete;

    // Returns at once; the sources are read on global queues and the rest runs
    // where the loader completes (a global user-interactive queue). Failures:
    // "Could not load sources" (wrapping the loader's error), "Invalid Kolvane
    // API", "Incomplete JS environment" (no manifest), "Invalid launched command"
    // (no launch command), and the JavaScript side's own errors.
    void load(ExtensionPackage package, JSEngine::APIHandler apiHandler, JSEngine::ExceptionHandler exceptionHandler,
              LoadCompletion completion);
    // Drops the command's engine; it ends once no call in progress holds it.
    void unload(const ExtensionId& id);
    void unloadAll();

    // The engine loaded for the launch command, or nullptr.
    std::shared_ptr<JSEngine> loadedEngine(const ExtensionId& id) const;

  private:
    JSEngines() = default;
    // The engine of the launch command, made (and its machine created) under the lock when there is none.
    std::shared_ptr<JSEngine> engine(const ExtensionId& id);
    void initJSEnvironment(ExtensionPackage package, const CommandSources& sources, JSEngine::APIHandler apiHandler,
                           JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion);

    mutable std::mutex lock_;
    std::unordered_map<ExtensionId, std::shared_ptr<JSEngine>> engines_; // guarded by lock_
};

} // namespace kolvane
