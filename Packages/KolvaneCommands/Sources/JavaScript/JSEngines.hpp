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
// sequence that starts a command: read the entry script and (unless its file is
// unchanged since it was last checked) the API script, check the API script's
// digest, build the environment, get or make the command's engine, install its
// handlers and sources, and call KolvaneCommand.init.
//
// Registries made while spare engines are switched on keep two machines ready
// (or being made) for the next commands, each with the API script evaluated and
// its code compiled (JSEngine::warmUp, JSEngine::prepareAPI) and nothing of any
// command in it. A command that has no engine yet takes the oldest one (waiting
// for one being made when none is ready). Another is started on other threads
// once that command has started (its first call of the API has gone out, or its
// init has answered), so that it does not compete with the command's start;
// making one takes longer than a load, so with two, loads that follow each other
// closely still find one ready. The first one can be made as the process starts
// (prepareSpareEngine). Each command still gets a machine of its own.
class JSEngines : public std::enable_shared_from_this<JSEngines> {
  public:
    // Called for every answer of the JavaScript side to KolvaneCommand.init, or
    // with the failure that stopped the load; possibly never (a command that
    // never answers, or engines that went away before the sources were read).
    using LoadCompletion = std::function<void(Result<Unit>)>;

    static std::shared_ptr<JSEngines> make();
    JSEngines(const JSEngines&) = delete;
    JSEngines& operator=(const JSEngines&) = delete;

    // Whether registries made from now on keep a spare engine (off unless set;
    // the service switches it on as it starts).
    static void setKeepsSpareEngines(bool keeps);
    // Starts making a spare engine at once, for the first registry made from now
    // on (which makes none of its own until that one is taken). The service calls
    // it as it starts, so that the first command's machine and API script are
    // made while the connection comes up and the load message arrives; that one
    // compiles nothing ahead, since the first load is already on its way. Does
    // nothing unless spare engines are switched on, or when one is already waiting.
    static void prepareSpareEngine();

    // Returns at once; loadHere runs on a global user-interactive queue, unless
    // the registry has gone away by then.
    void load(ExtensionPackage package, JSEngine::APIHandler apiHandler, JSEngine::ExceptionHandler exceptionHandler,
              LoadCompletion completion);
    // The same on the calling thread, which waits for the reading of the files
    // and runs the command's entry script and init: for a queue that serves this
    // command alone. The API script is read only when its file changed since it
    // was last found valid (ShippedAPIScript). Failures: "Could not load sources"
    // (wrapping the loader's error), "Invalid Kolvane API", "Incomplete JS
    // environment" (no manifest), "Invalid launched command" (no launch command),
    // and the JavaScript side's own errors.
    void loadHere(ExtensionPackage package, JSEngine::APIHandler apiHandler,
                  JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion);
    // Drops the command's engine; it ends once no call in progress holds it.
    void unload(const ExtensionId& id);
    // Drops every engine and the spare, and makes no more spares: the connection is closing.
    void unloadAll();

    // Waits until no spare engine is being made. A registry that goes away does
    // not wait: a spare made after it is dropped at once. The service ends with
    // _Exit, so nothing of the process ends under a machine being made; other
    // processes that keep spares wait here before they end.
    void waitForSpareEngine() const;

    // The engine loaded for the launch command, or nullptr.
    std::shared_ptr<JSEngine> loadedEngine(const ExtensionId& id) const;

  private:
    struct Spare;

    JSEngines();
    // The spare that prepareSpareEngine() made, or a new one.
    static std::shared_ptr<Spare> takeEarlySpare();
    // The spare made as the process starts, until the first registry takes it.
    static std::shared_ptr<Spare>& earlySpare(); // guarded by earlySpareLock()
    static std::mutex& earlySpareLock();
    // The engine of the launch command; when there is none, the spare engine if
    // it ran this API script, else a new one.
    std::shared_ptr<JSEngine> engine(const ExtensionId& id, const URL& api, const std::string& apiSource);
    void initJSEnvironment(ExtensionPackage package, const CommandSources& sources, JSEngine::APIHandler apiHandler,
                           JSEngine::ExceptionHandler exceptionHandler, LoadCompletion completion);

    mutable std::mutex lock_;
    std::unordered_map<ExtensionId, std::shared_ptr<JSEngine>> engines_; // guarded by lock_
    const std::shared_ptr<Spare> spare_;                                 // null when the registry keeps none
};

} // namespace kolvane
