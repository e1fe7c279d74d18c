#pragma once
#include "KolvaneCommands/JavaScript/JSCallback.hpp"
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "KolvaneCommands/JavaScript/SourceMap/SourceMapTable.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

class JSContext;
class JSValue;
struct JSEnvironment;

// The JavaScript side of one loaded command: its own virtual machine and
// context, the bridge globals through which the command reaches native code,
// the evaluation of the API script and the command's entry script, calls into
// functions of the JavaScript side, and the uncaught exceptions and unhandled
// promise rejections of the context, translated through the entry script's
// inline source map before they are handed on. It knows nothing of the connection: the API handler and the
// exception handler carry calls and exceptions further.
//
// The bridge globals:
// - `require(name)`: the global `Kolvane` for "kolvane-commands", nothing for
//   any other name;
// - `__KolvaneAPI__(namespace, method, arguments, callback, callbackInfo,
//   completion)`: hands the call to the API handler, with the callback and its
//   information as one JSCallback and the completion as another. Arguments or
//   callback information that are null or undefined arrive as empty dictionaries.
//
// Threads: the context is used from whichever thread loads the command or
// delivers an event; JavaScriptCore's lock serialises the JavaScript. The
// exception handler and the source-map table have locks of their own, never
// held while calling out.
class JSEngine : public std::enable_shared_from_this<JSEngine> {
  public:
    using ExceptionHandler = std::function<void(const JSException&)>;
    // (namespace, method, arguments, callback, completion): one call of the bridge,
    // run on the thread that runs the JavaScript. The handler answers through the
    // completion, at once or later.
    using APIHandler =
        std::function<void(const std::string& nameSpace, const std::string& method, ValueMap arguments,
                           std::shared_ptr<JSCallback> callback, std::shared_ptr<JSCallback> completion)>;
    // Called for every answer of the JavaScript side, possibly never.
    using CallCompletion = std::function<void(Result<std::optional<Value>>)>;

    // How long a command's JavaScript may run at one go before it is stopped, for
    // engines made from now on (none unless set; the service sets it from its settings).
    static void setScriptTimeLimit(std::optional<std::chrono::milliseconds> limit);
    static std::optional<std::chrono::milliseconds> scriptTimeLimit();

    // A new machine and context, named after the command (made synchronously on
    // the engine's "js" queue). Logs the debug line "Init".
    static std::shared_ptr<JSEngine> make(std::optional<std::string> name);
    ~JSEngine();
    JSEngine(const JSEngine&) = delete;
    JSEngine& operator=(const JSEngine&) = delete;

    // Read anew at every exception; absent drops exceptions after logging them.
    ExceptionHandler exceptionHandler() const;
    void setExceptionHandler(ExceptionHandler handler);

    // Compiles ahead, in a machine made before the command that will run in it,
    // what every load runs of the API script: a throwaway context of the same
    // machine (JSContext::makeSibling) evaluates the script and runs a small
    // command through init, a render and its answer, with a bridge that answers
    // every call with nothing and sends nothing anywhere. Nothing of that context
    // is reachable from this one; what remains is the machine's compiled code,
    // which this context reuses for the same script under the same URL. True when
    // the throwaway command ran to its answer without an exception.
    bool warmUp(const URL& api, std::string_view apiSource) const;
    // Readies a machine made ahead of the command that will run in it: installs
    // bridge functions that do nothing until setAPIHandler replaces them and
    // evaluates the API script, so that the first setSources with the same URL
    // and text skips it. False when the script threw.
    bool prepareAPI(const URL& api, std::shared_ptr<const std::string> apiSource);
    // Whether prepareAPI evaluated this API script here and no setSources has run since.
    bool hasPreparedAPI(const URL& api, std::string_view apiSource) const;
    // Names the machine after the command it runs.
    void setName(const std::optional<std::string>& name);

    // Installs "require" and "__KolvaneAPI__", replacing earlier ones.
    void setAPIHandler(APIHandler handler);

    // Evaluates the API script, then the entry script, each with its URL as
    // source URL. Only the entry script's exceptions are translated through its
    // source map, which is read at its first exception. An exception of either
    // script goes to the exception handler; evaluation goes on. An API script
    // evaluated ahead (prepareAPI) is not evaluated again. Gives the exception
    // that ended the entry script before its end (a syntax error, a throw at
    // its top level, a stop at the time limit): its exports are then unusable.
    std::optional<JSException> setSources(const URL& api, std::string_view apiSource, const URL& entryPoint,
                                          std::string_view entryPointSource);

    // Calls the global object's method with the arguments and a result function
    // appended as the last one. Each call of the result function decodes its
    // argument (see callResult) and hands the outcome to the completion. A failure
    // may pass the thrown value as the result function's second argument: when it
    // has a position in the command's own scripts, it goes to the exception handler
    // first (translated like an uncaught exception), so that where the command
    // failed is shown beside the failure's text. Gives the
    // method's own return value. A missing object or method is a TypeError that
    // goes to the exception handler; the completion then never runs. A script of
    // this engine stopped by the time limit before the first answer fails the
    // completion with the stop's text.
    std::optional<Value> call(std::string_view object, std::string_view method, ValueList arguments,
                              CallCompletion completion);

    // Calls KolvaneCommand.init with the environment object; any success value
    // becomes success.
    void initializeEnvironment(const JSEnvironment& environment, std::function<void(Result<Unit>)> completion);

    // An answer that this engine's JavaScript owes a native caller. Until
    // answered(token) runs, a script of this engine that the time limit stops
    // calls onStop once with the stop's error: after a stop, JavaScript that was
    // to answer may never run again.
    using AnswerToken = std::uint64_t;
    AnswerToken awaitAnswer(std::function<void(const KolvaneError&)> onStop);
    void answered(AnswerToken token);
    // How many answers are awaited: for checks that nothing waits in vain.
    std::size_t awaitedAnswerCount() const;

    // {success: true, value} gives the value (absent without one); {success: false,
    // error} a KolvaneError whose message is the error when it is a text, else
    // empty; anything else "Invalid result object".
    static Result<std::optional<Value>> callResult(const JSValue& result);

    // The engine's context, for tools that inspect it.
    const std::shared_ptr<JSContext>& jsContext() const { return jsContext_; }

  private:
    JSEngine();
    // Takes the context and installs its exception, rejection and stop handlers.
    void adopt(std::shared_ptr<JSContext> context);
    // Whether the API script was evaluated ahead as this one; true only once.
    bool takePreparedAPI(const URL& api, std::string_view apiSource);
    // Uncaught exceptions and unhandled rejections alike.
    static void handleException(const std::weak_ptr<JSEngine>& engine, const JSValue& value);
    // The value thrown for a failure that a result function answers.
    void reportFailure(const JSValue& thrown);
    // Fails every answer still awaited.
    void scriptStopped(const std::string& message);

    // Only used to create the machine.
    DispatchQueue jsQueue_;
    std::shared_ptr<JSContext> jsContext_;
    SourceMapTable sourceMaps_;

    mutable std::mutex mutex_;
    ExceptionHandler exceptionHandler_; // guarded by mutex_
    // The API script that prepareAPI evaluated, until the setSources it spares.
    std::optional<std::pair<URL, std::shared_ptr<const std::string>>> preparedAPI_; // guarded by mutex_
    AnswerToken nextAnswer_ = 0;                                                    // guarded by mutex_
    std::map<AnswerToken, std::function<void(const KolvaneError&)>> awaited_;       // guarded by mutex_
    // While setSources evaluates the entry script: the first exception it threw.
    bool evaluatingEntry_ = false;              // guarded by mutex_
    std::optional<JSException> entryException_; // guarded by mutex_
};

} // namespace kolvane
