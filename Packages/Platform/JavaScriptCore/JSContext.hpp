#pragma once
#include "Platform/JavaScriptCore/JSContextEntry.hpp"
#include "Platform/JavaScriptCore/JSValue.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OpaqueJSContext;
struct OpaqueJSContextGroup;

namespace kolvane {

// One JavaScript virtual machine with one global context on it: its own heap
// (a JavaScriptCore context group), so two contexts never share JavaScript values.
// A sibling (makeSibling) is a second global context on the same machine, for
// compiling code ahead: it shares no values or globals with its maker, only what
// the machine keeps of the scripts that it has compiled.
//
// Exceptions: every exception that JavaScriptCore reports to native code (a
// script that throws or fails to parse, a call that throws, a property read whose
// getter throws, a conversion that throws) goes through one funnel: the exception
// handler when one is set, else the context's current exception (`exception()`),
// replacing an earlier one. An exception that a native function lets escape to
// the JavaScript that called it is that JavaScript's to catch; only when nothing
// catches it does it reach the funnel, at the native call that started the script.
//
// Threads: a context may be used from any thread; JavaScriptCore's API lock
// serialises the JavaScript that runs in it. The exception handler and native
// functions run on whatever thread is running JavaScript in the context.
class JSContext : public std::enable_shared_from_this<JSContext> {
  public:
    // One call of a native function from JavaScript.
    struct Call {
        JSContext& context;
        JSValue thisValue;
        std::vector<JSValue> arguments;

        // The argument at index, or undefined when JavaScript passed fewer.
        JSValue argument(std::size_t index) const;
    };
    // What a native function answers: a value (an empty one reads as undefined),
    // or, as the error, a value to throw at the JavaScript that called it.
    using FunctionResult = std::expected<JSValue, JSValue>;
    // A C++ exception that escapes a native function is thrown to JavaScript as an
    // Error with the exception's text; it never unwinds through the engine.
    using NativeFunction = std::move_only_function<FunctionResult(const Call&)>;
    using ExceptionHandler = std::function<void(JSContext&, const JSValue& exception)>;

    // A new machine and context; the name is what debuggers and logs show.
    // nullptr when JavaScriptCore cannot make one.
    static std::shared_ptr<JSContext> make(std::optional<std::string> name = std::nullopt);
    // Sets up what the engine keeps once per process (its options, interpreter and
    // allocators), which the first machine made would otherwise do before its own
    // work. Safe on any thread, any number of times: only the first call does it.
    static void setUpEngine();
    // A new global context on this context's machine, with a global object of its
    // own: neither context can reach the other's globals or values, but each reuses
    // what the machine compiled for the other's scripts (the same script text under
    // the same source URL is parsed and compiled once per machine). Once the sibling
    // is gone, a collection frees everything it made. The machine's time limit is
    // this context's: it does not stop a sibling's scripts. Use one of the two at a
    // time (they do not share this class's entry lock). nullptr when the machine
    // cannot make one.
    std::shared_ptr<JSContext> makeSibling() const;
    ~JSContext();
    JSContext(const JSContext&) = delete;
    JSContext& operator=(const JSContext&) = delete;

    std::optional<std::string> name() const;
    void setName(const std::optional<std::string>& name);

    // The handler receives each exception; an empty handler restores the default
    // (keep it as the current exception). The handler should capture the context
    // weakly. An exception raised while the handler itself runs on this context is
    // kept as the current exception instead, so that a throwing property read in a
    // handler cannot recurse for ever.
    void setExceptionHandler(ExceptionHandler handler);
    // The handler receives the reason of each promise that is rejected and still
    // has no reaction once the engine has run the pending promise jobs (at the end
    // of the native call that entered the engine): a rejection handled by then is
    // never reported. Exceptions raised while the handler runs are kept as the
    // current exception, as for the exception handler. Without a handler such
    // rejections are dropped. The handler should capture the context weakly.
    void setUnhandledRejectionHandler(ExceptionHandler handler);
    // Runs the body as the exception handler runs: an exception raised meanwhile
    // (a getter of a thrown value that throws in turn) is kept as the current
    // exception instead of reaching the handler.
    void asExceptionHandler(const std::function<void()>& body);
    // Stops JavaScript that runs longer than the limit at one go (from the native
    // call that enters the engine until that call returns; time spent waiting
    // between entries does not count). The script ends as if by an exception that
    // nothing can catch; the funnel receives an Error with stoppedMessage() in
    // its place, and then the stop handler runs with the same text. Absent: no limit.
    void setExecutionTimeLimit(std::optional<std::chrono::milliseconds> limit);
    std::optional<std::chrono::milliseconds> executionTimeLimit() const;
    // "Script stopped: it ran for longer than <limit> seconds" (ScriptStopMessage).
    std::string stoppedMessage() const;
    // Runs on the thread that ran the stopped script, once the engine has returned
    // to native code; like the exception handler, it should capture the context weakly.
    void setStopHandler(std::function<void(const std::string& message)> handler);
    // How many scripts the limit has stopped so far.
    std::uint64_t stopCount() const { return stops_.load(); }

    // The exception kept by the default handler; empty when there is none.
    JSValue exception() const;
    void clearException();

    // Evaluates a script; sourceURL (when not empty) and the starting line are what
    // exceptions and stack texts report. Empty when the script threw or did not parse.
    JSValue evaluateScript(std::string_view script, std::string_view sourceURL = {}, int startingLine = 1);

    JSValue globalObject();
    JSValue undefined();
    JSValue null();
    JSValue makeBoolean(bool value);
    JSValue makeNumber(double value);
    JSValue makeString(std::string_view text);
    JSValue makeObject();
    JSValue makeArray();
    JSValue makeError(std::string_view message);
    JSValue makeTypeError(std::string_view message);
    // A JavaScript function that runs the given C++ callable: `typeof` gives
    // "function" and call, apply and bind work. The callable lives until the engine
    // collects the function, and is then destroyed at the next safe point (never
    // inside the collector): the next evaluation, call, collection, or the end of
    // the context.
    JSValue makeFunction(NativeFunction function);

    // Asks the machine to collect garbage soon (a hint to the collector).
    void collectGarbage();
    // Collects garbage at once and destroys the native functions that it freed.
    // For tests: the collector scans the stack conservatively, so a value that is
    // no longer reachable may survive a collection or two.
    void collectGarbageNow();
    // Native functions of this context whose callables are alive.
    std::size_t liveNativeFunctionCount() const;
    // The same over every context of the process, including ones being torn down.
    static std::size_t allLiveNativeFunctionCount();

  private:
    friend class JSValue;
    friend class JSContextEntry;
    friend struct JSValueConverter;
    struct NativeFunctionState;
    struct NativeFunctions;
    // Values captured before any script runs, so that scripts cannot replace them.
    struct Intrinsics {
        JSValue functionPrototype;
        JSValue typeError;
        JSValue objectKeys;
        JSValue objectDefineProperty;
        JSValue dateGetTime;
        JSValue jsonStringify;
        JSValue objectPrototype;
        JSValue arrayPrototype;
        // The conversion's walk over objects, made at the first conversion that needs it.
        JSValue valueWalker;
    };

    // The engine's callbacks of native functions.
    static const OpaqueJSValue* callNativeFunction(const OpaqueJSContext*, OpaqueJSValue* function,
                                                   OpaqueJSValue* thisObject, std::size_t count,
                                                   const OpaqueJSValue* const arguments[],
                                                   const OpaqueJSValue** exception);
    static void finalizeNativeFunction(OpaqueJSValue* function);
    // The engine's call for a rejection that nothing handled: (promise, reason).
    static const OpaqueJSValue* callRejectionCallback(const OpaqueJSContext*, OpaqueJSValue* function,
                                                      OpaqueJSValue* thisObject, std::size_t count,
                                                      const OpaqueJSValue* const arguments[],
                                                      const OpaqueJSValue** exception);
    // The engine's question once a script has run past the limit: always stop it.
    static bool shouldStop(const OpaqueJSContext*, void* context);

    JSContext() = default;
    // A new global context in the group, which it retains, with its intrinsics;
    // `maker`: the context whose sibling it is, if any.
    static std::shared_ptr<JSContext> makeInGroup(const OpaqueJSContextGroup* group, std::optional<std::string> name,
                                                  OpaqueJSContext* maker);
    OpaqueJSContext* ref() const { return context_; }
    // A handle of a value that something else keeps alive, without protecting it;
    // it must be emptied, not destroyed, while it holds the value.
    JSValue borrow(const OpaqueJSValue* value);
    // Held by a thread for as long as it is inside the engine for this context.
    // The engine's own lock does not keep several threads that enter one context
    // at the same moment apart reliably (it aborts now and then under load), so
    // every entry goes through this one first; it is recursive because scripts
    // call native functions, which enter again.
    JSContextEntry enter() const { return JSContextEntry(*this); }
    // The exception funnel: hands an exception reported by the engine to the
    // handler or keeps it as the current exception.
    void report(const OpaqueJSValue* exception);
    // Reports a script that the time limit stopped, if any: an Error through the funnel, then the stop handler.
    void reportStop();
    // Hands an unhandled rejection's reason to its handler.
    void reportRejection(const JSValue& reason);
    // Raises a TypeError with the message through the funnel.
    void reportTypeError(std::string_view message);
    // Destroys the callables of collected native functions.
    void destroyFinalizedFunctions();

    const OpaqueJSContextGroup* group_ = nullptr;
    OpaqueJSContext* context_ = nullptr;
    // Counts this machine as living on the run loop of the thread that made it
    // (JSThreadRunLoop), until the group is released; a sibling shares its maker's.
    std::shared_ptr<void> runLoopMachine_;
    std::shared_ptr<NativeFunctions> nativeFunctions_;
    Intrinsics intrinsics_;

    mutable std::recursive_mutex entry_; // see enter()
    mutable int entryDepth_ = 0;         // guarded by entry_
    // Set by the engine when it stops a script, taken by the first exception reported after it.
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> stops_{0};
    mutable std::mutex mutex_;
    // Guarded by mutex_. Destroyed outside it: destroying a handle takes the engine's lock.
    ExceptionHandler exceptionHandler_;
    ExceptionHandler rejectionHandler_;
    std::shared_ptr<const std::function<void(const std::string&)>> stopHandler_;
    std::optional<std::chrono::milliseconds> executionTimeLimit_;
    std::shared_ptr<const JSValue> exception_;
};

} // namespace kolvane
