#include "Platform/JavaScriptCore/JSContext.hpp"

#include "Platform/JavaScriptCore/JSString.hpp"
#include "Platform/JavaScriptCore/JSThreadRunLoop.hpp"
#include "Platform/JavaScriptCore/ScriptStopMessage.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

// Exported by JavaScriptCore for tests and debugging, without a public header:
// a full collection and sweep, finished when it returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

// Exported by JavaScriptCore without a public header on this platform: the
// watchdog of a context group, which asks the callback whether to stop a script
// that has run past the limit in seconds.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* userData);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* userData);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);

// Exported by JavaScriptCore without a public header on this platform: the
// function that the engine calls with (promise, reason) for each rejected promise
// that has no reaction once the pending promise jobs have run.
void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef context, JSObjectRef function,
                                                  JSValueRef* exception);
}

namespace kolvane {
namespace {

std::atomic<std::size_t> allLiveNativeFunctions{0};

// Contexts whose exception handler is running on this thread.
thread_local std::vector<const JSContext*> handlingContexts;

} // namespace

// Shared by a context and its native functions, so that a finalizer can hand its
// callable over without reaching the context itself.
struct JSContext::NativeFunctions {
    std::mutex mutex;
    // Guarded by mutex: callables of collected functions, destroyed at the next safe point.
    std::vector<std::unique_ptr<NativeFunctionState>> finalized;
    // Guarded by mutex: set when the context ends; finalizers then destroy at once.
    bool closed = false;
    std::atomic<bool> hasFinalized{false};
    std::atomic<std::size_t> live{0};
};

// The C++ side of one native function; the JavaScript object owns it through its
// private pointer and gives it back to its finalizer.
struct JSContext::NativeFunctionState {
    NativeFunctionState(NativeFunction function, std::weak_ptr<JSContext> context,
                        std::shared_ptr<NativeFunctions> owner)
        : function(std::move(function)), context(std::move(context)), owner(std::move(owner)) {
        ++this->owner->live;
        ++allLiveNativeFunctions;
    }
    ~NativeFunctionState() {
        --owner->live;
        --allLiveNativeFunctions;
    }
    NativeFunctionState(const NativeFunctionState&) = delete;
    NativeFunctionState& operator=(const NativeFunctionState&) = delete;

    NativeFunction function;
    std::weak_ptr<JSContext> context;
    std::shared_ptr<NativeFunctions> owner;
};

namespace {

JSClassRef nativeFunctionClass(JSObjectCallAsFunctionCallback call, JSObjectFinalizeCallback finalize) {
    static JSClassRef const functionClass = [&] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        // The prototype is set to the context's Function.prototype on each object.
        definition.attributes = kJSClassAttributeNoAutomaticPrototype;
        definition.callAsFunction = call;
        definition.finalize = finalize;
        return JSClassCreate(&definition);
    }();
    return functionClass;
}

JSClassRef rejectionCallbackClass(JSObjectCallAsFunctionCallback call) {
    static JSClassRef const callbackClass = [&] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "UnhandledRejectionCallback";
        definition.callAsFunction = call;
        return JSClassCreate(&definition);
    }();
    return callbackClass;
}

} // namespace

JSValueRef JSContext::callRejectionCallback(JSContextRef, JSObjectRef function, JSObjectRef, size_t count,
                                            const JSValueRef arguments[], JSValueRef*) {
    auto* self = static_cast<JSContext*>(JSObjectGetPrivate(function));
    // (promise, reason)
    if (self && count > 1) self->reportRejection(JSValue(*self, arguments[1]));
    return nullptr;
}

void JSContext::finalizeNativeFunction(JSObjectRef function) {
    std::unique_ptr<NativeFunctionState> state(static_cast<NativeFunctionState*>(JSObjectGetPrivate(function)));
    if (!state) return;
    // A finalizer runs inside the collector, where a callable's destructor must
    // not touch the engine (its handles unprotect values): hand it over instead.
    auto owner = state->owner;
    std::unique_lock lock(owner->mutex);
    if (!owner->closed) {
        owner->finalized.push_back(std::move(state));
        owner->hasFinalized = true;
        return;
    }
    lock.unlock();
    // The context is being torn down: its handles no longer reach the engine.
    state.reset();
}

JSValueRef JSContext::callNativeFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t count,
                                         const JSValueRef arguments[], JSValueRef* exception) {
    auto* state = static_cast<NativeFunctionState*>(JSObjectGetPrivate(function));
    auto context = state ? state->context.lock() : nullptr;
    if (!context) return JSValueMakeUndefined(ctx);

    // The caller's frame keeps `this` and the arguments alive for the whole call,
    // so their handles borrow them instead of protecting each one (every
    // protection takes the engine's lock again) and let go of them unprotected
    // afterwards. The function sees them as const; a copy it keeps protects itself.
    Call call{*context, context->borrow(thisObject ? thisObject : JSValueMakeUndefined(ctx)), {}};
    call.arguments.reserve(count);
    for (size_t i = 0; i < count; ++i)
        call.arguments.push_back(context->borrow(arguments[i]));
    struct Borrowed {
        Call& call;
        ~Borrowed() {
            call.thisValue.value_ = nullptr;
            for (auto& argument : call.arguments)
                argument.value_ = nullptr;
        }
    } borrowed{call};

    try {
        auto result = state->function(call);
        const JSValue& answer = result ? *result : result.error();
        if (!answer.isEmpty() && !answer.belongsTo(*context)) {
            *exception = context->makeTypeError("A native function answered with a value of another context").value_;
            return JSValueMakeUndefined(ctx);
        }
        JSValueRef value = answer.isEmpty() ? JSValueMakeUndefined(ctx) : answer.value_;
        if (result) return value;
        *exception = value;
    } catch (const std::exception& error) {
        *exception = context->makeError(error.what()).value_;
    } catch (...) {
        *exception = context->makeError("A native function failed").value_;
    }
    return JSValueMakeUndefined(ctx);
}

JSValue JSContext::borrow(const OpaqueJSValue* value) {
    JSValue handle;
    handle.context_ = weak_from_this();
    handle.value_ = value;
    return handle;
}

JSValue JSContext::Call::argument(std::size_t index) const {
    return index < arguments.size() ? arguments[index] : context.undefined();
}

void JSContext::setUpEngine() {
    // Every entry into the engine's interface sets it up first; a string is the cheapest.
    JSStringRelease(JSStringCreateWithUTF8CString(""));
}

std::shared_ptr<JSContext> JSContext::make(std::optional<std::string> name) {
    // The machine's timers go to this thread's run loop of ours, where what it leaves behind is freed.
    JSThreadRunLoop runLoop;
    const OpaqueJSContextGroup* group = JSContextGroupCreate();
    if (!group) return nullptr;
    auto context = makeInGroup(group, std::move(name), nullptr);
    // The context retains the group for as long as it lives.
    JSContextGroupRelease(group);
    if (context) context->runLoopMachine_ = runLoop.machineToken();
    return context;
}

std::shared_ptr<JSContext> JSContext::makeSibling() const {
    auto entry = enter();
    auto sibling = makeInGroup(group_, std::nullopt, context_);
    // The machine lives until its last context ends.
    if (sibling) sibling->runLoopMachine_ = runLoopMachine_;
    return sibling;
}

std::shared_ptr<JSContext> JSContext::makeInGroup(const OpaqueJSContextGroup* group, std::optional<std::string> name,
                                                  OpaqueJSContext* maker) {
    std::shared_ptr<JSContext> context(new JSContext());
    context->nativeFunctions_ = std::make_shared<NativeFunctions>();
    context->group_ = JSContextGroupRetain(group);
    context->context_ = JSGlobalContextCreateInGroup(context->group_, nullptr);
    if (!context->context_) return nullptr;
    context->setName(name);

    auto global = context->globalObject();
    auto object = global.property("Object");
    auto& intrinsics = context->intrinsics_;
    intrinsics.functionPrototype = global.property("Function").property("prototype");
    intrinsics.typeError = global.property("TypeError");
    intrinsics.objectKeys = object.property("keys");
    intrinsics.objectDefineProperty = object.property("defineProperty");
    intrinsics.dateGetTime = global.property("Date").property("prototype").property("getTime");
    intrinsics.jsonStringify = global.property("JSON").property("stringify");
    intrinsics.objectPrototype = object.property("prototype");
    intrinsics.arrayPrototype = global.property("Array").property("prototype");

    JSValueRef exception = nullptr;
    {
        auto entry = context->enter();
        // Not one of the native functions: those count what scripts made. The global
        // context keeps it, and ends before this object does. The engine holds it as a
        // root for as long as the global object lives, and an object keeps the global
        // object it was made in alive: a sibling's is made in its maker's, which the
        // machine keeps anyway, or the sibling's global object would never be freed.
        JSObjectRef onRejection = JSObjectMake(maker ? maker : context->context_,
                                               rejectionCallbackClass(callRejectionCallback), context.get());
        JSGlobalContextSetUnhandledRejectionCallback(context->context_, onRejection, &exception);
    }
    if (exception) return nullptr;
    return context;
}

JSContext::~JSContext() {
    std::vector<std::unique_ptr<NativeFunctionState>> finalized;
    if (nativeFunctions_) {
        std::lock_guard lock(nativeFunctions_->mutex);
        nativeFunctions_->closed = true;
        finalized.swap(nativeFunctions_->finalized);
    }
    finalized.clear();
    // Handles held elsewhere no longer reach this context (it is expiring), so
    // nothing unprotects into a heap that is going away. The heap may outlive this
    // context, though (a sibling, or the maker of one): the handles held here let
    // go of their values first, or they would keep this global object alive there.
    if (context_) {
        auto entry = enter();
        auto& intrinsics = intrinsics_;
        for (JSValue* value : {&intrinsics.functionPrototype, &intrinsics.typeError, &intrinsics.objectKeys,
                               &intrinsics.objectDefineProperty, &intrinsics.dateGetTime, &intrinsics.jsonStringify,
                               &intrinsics.objectPrototype, &intrinsics.arrayPrototype, &intrinsics.valueWalker}) {
            if (value->value_) JSValueUnprotect(context_, std::exchange(value->value_, nullptr));
        }
        if (exception_ && exception_->value_) JSValueUnprotect(context_, exception_->value_);
        exception_.reset();
    }
    // Releasing the last context of the group ends the heap and runs the finalizers
    // of the remaining native functions.
    if (context_) JSGlobalContextRelease(context_);
    if (group_) JSContextGroupRelease(group_);
}

std::optional<std::string> JSContext::name() const {
    OpaqueJSString* name = JSGlobalContextCopyName(context_);
    if (!name) return std::nullopt;
    return JSString::adopt(name).utf8();
}

void JSContext::setName(const std::optional<std::string>& name) {
    if (!name) {
        JSGlobalContextSetName(context_, nullptr);
        return;
    }
    JSString text(*name);
    JSGlobalContextSetName(context_, text.get());
}

bool JSContext::shouldStop(JSContextRef running, void* context) {
    auto* self = static_cast<JSContext*>(context);
    // A sibling's script runs on: the limit is its maker's.
    if (running != self->context_) return false;
    self->stopping_ = true;
    ++self->stops_;
    return true;
}

void JSContext::setExecutionTimeLimit(std::optional<std::chrono::milliseconds> limit) {
    {
        std::lock_guard lock(mutex_);
        executionTimeLimit_ = limit;
    }
    auto entry = enter();
    // The group belongs to this context alone, which outlives it: the callback's pointer stays valid.
    if (limit)
        JSContextGroupSetExecutionTimeLimit(group_, std::chrono::duration<double>(*limit).count(), &shouldStop, this);
    else
        JSContextGroupClearExecutionTimeLimit(group_);
}

std::optional<std::chrono::milliseconds> JSContext::executionTimeLimit() const {
    std::lock_guard lock(mutex_);
    return executionTimeLimit_;
}

std::string JSContext::stoppedMessage() const {
    return ScriptStopMessage::make(executionTimeLimit().value_or(std::chrono::milliseconds(0)));
}

void JSContext::setStopHandler(std::function<void(const std::string& message)> handler) {
    auto shared =
        handler ? std::make_shared<const std::function<void(const std::string&)>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    stopHandler_.swap(shared);
}

void JSContext::setExceptionHandler(ExceptionHandler handler) {
    {
        std::lock_guard lock(mutex_);
        std::swap(exceptionHandler_, handler);
    }
    // The previous handler is destroyed here, outside the lock.
}

void JSContext::setUnhandledRejectionHandler(ExceptionHandler handler) {
    {
        std::lock_guard lock(mutex_);
        std::swap(rejectionHandler_, handler);
    }
    // The previous handler is destroyed here, outside the lock.
}

void JSContext::reportRejection(const JSValue& reason) {
    ExceptionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = rejectionHandler_;
    }
    if (!handler || std::ranges::find(handlingContexts, this) != handlingContexts.end()) return;
    asExceptionHandler([&] { handler(*this, reason); });
}

void JSContext::asExceptionHandler(const std::function<void()>& body) {
    handlingContexts.push_back(this);
    struct Pop {
        ~Pop() { handlingContexts.pop_back(); }
    } pop;
    body();
}

JSValue JSContext::exception() const {
    auto entry = enter();
    std::shared_ptr<const JSValue> current;
    {
        std::lock_guard lock(mutex_);
        current = exception_;
    }
    return current ? *current : JSValue();
}

void JSContext::clearException() {
    std::shared_ptr<const JSValue> previous;
    {
        std::lock_guard lock(mutex_);
        previous.swap(exception_);
    }
}

void JSContext::report(const OpaqueJSValue* exception) {
    if (!exception) return;
    if (stopping_) {
        // The engine's own value for a stop is a bare text that says nothing of why.
        reportStop();
        return;
    }
    auto value = std::make_shared<const JSValue>(JSValue(*this, exception));
    ExceptionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = exceptionHandler_;
    }
    const bool reentered = std::ranges::find(handlingContexts, this) != handlingContexts.end();
    if (handler && !reentered) {
        handlingContexts.push_back(this);
        struct Pop {
            ~Pop() { handlingContexts.pop_back(); }
        } pop;
        handler(*this, *value);
        return;
    }
    std::shared_ptr<const JSValue> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(exception_, std::move(value));
    }
}

void JSContext::reportStop() {
    if (!stopping_.exchange(false)) return;
    const auto message = stoppedMessage();
    auto entry = enter();
    JSString text(message);
    JSValueRef argument = JSValueMakeString(context_, text.get());
    // A stop in a promise job leaves the engine's stop pending until its next call, which it ends at once.
    JSObjectRef error = nullptr;
    for (int attempt = 0; attempt < 2 && !error; ++attempt) {
        JSValueRef exception = nullptr;
        error = JSObjectMakeError(context_, 1, &argument, &exception);
        if (exception) error = nullptr;
    }
    if (error) report(error);
    std::shared_ptr<const std::function<void(const std::string&)>> handler;
    {
        std::lock_guard lock(mutex_);
        handler = stopHandler_;
    }
    if (handler) (*handler)(message);
}

JSContextEntry::JSContextEntry(const JSContext& context) : context_(const_cast<JSContext*>(&context)) {
    context_->entry_.lock();
    ++context_->entryDepth_;
}

JSContextEntry::JSContextEntry(JSContextEntry&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

JSContextEntry& JSContextEntry::operator=(JSContextEntry&& other) noexcept {
    if (this != &other) {
        release();
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

JSContextEntry::~JSContextEntry() {
    release();
}

void JSContextEntry::release() {
    auto* context = std::exchange(context_, nullptr);
    if (!context) return;
    if (context->entryDepth_ == 1 && context->stopping_) {
        // Reported from inside the entry, so that its own calls into the engine are nested ones.
        context->reportStop();
    }
    --context->entryDepth_;
    context->entry_.unlock();
}

void JSContext::reportTypeError(std::string_view message) {
    auto error = makeTypeError(message);
    report(error.value_);
}

void JSContext::destroyFinalizedFunctions() {
    if (!nativeFunctions_->hasFinalized.load()) return;
    std::vector<std::unique_ptr<NativeFunctionState>> finalized;
    {
        std::lock_guard lock(nativeFunctions_->mutex);
        finalized.swap(nativeFunctions_->finalized);
        nativeFunctions_->hasFinalized = false;
    }
}

JSValue JSContext::evaluateScript(std::string_view script, std::string_view sourceURL, int startingLine) {
    auto entry = enter();
    auto self = shared_from_this();
    destroyFinalizedFunctions();
    JSString source(script);
    std::optional<JSString> url;
    if (!sourceURL.empty()) url.emplace(sourceURL);
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSEvaluateScript(context_, source.get(), nullptr, url ? url->get() : nullptr, startingLine, &exception);
    if (exception) {
        report(exception);
        return {};
    }
    return JSValue(*this, result);
}

JSValue JSContext::globalObject() {
    auto entry = enter();
    return JSValue(*this, JSContextGetGlobalObject(context_));
}

JSValue JSContext::undefined() {
    auto entry = enter();
    return JSValue(*this, JSValueMakeUndefined(context_));
}

JSValue JSContext::null() {
    auto entry = enter();
    return JSValue(*this, JSValueMakeNull(context_));
}

JSValue JSContext::makeBoolean(bool value) {
    auto entry = enter();
    return JSValue(*this, JSValueMakeBoolean(context_, value));
}

JSValue JSContext::makeNumber(double value) {
    auto entry = enter();
    return JSValue(*this, JSValueMakeNumber(context_, value));
}

JSValue JSContext::makeString(std::string_view text) {
    auto entry = enter();
    JSString string(text);
    return JSValue(*this, JSValueMakeString(context_, string.get()));
}

JSValue JSContext::makeObject() {
    auto entry = enter();
    return JSValue(*this, JSObjectMake(context_, nullptr, nullptr));
}

JSValue JSContext::makeArray() {
    auto entry = enter();
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeArray(context_, 0, nullptr, &exception);
    if (exception) {
        report(exception);
        return {};
    }
    return JSValue(*this, array);
}

JSValue JSContext::makeError(std::string_view message) {
    auto entry = enter();
    JSString text(message);
    JSValueRef argument = JSValueMakeString(context_, text.get());
    JSValueRef exception = nullptr;
    JSObjectRef error = JSObjectMakeError(context_, 1, &argument, &exception);
    if (exception) {
        report(exception);
        return {};
    }
    return JSValue(*this, error);
}

JSValue JSContext::makeTypeError(std::string_view message) {
    auto entry = enter();
    JSString text(message);
    JSValueRef argument = JSValueMakeString(context_, text.get());
    JSValueRef exception = nullptr;
    auto constructor = const_cast<JSObjectRef>(intrinsics_.typeError.value_);
    JSObjectRef error = JSObjectCallAsConstructor(context_, constructor, 1, &argument, &exception);
    if (exception) {
        report(exception);
        return {};
    }
    return JSValue(*this, error);
}

JSValue JSContext::makeFunction(NativeFunction function) {
    auto entry = enter();
    destroyFinalizedFunctions();
    auto state = std::make_unique<NativeFunctionState>(std::move(function), weak_from_this(), nativeFunctions_);
    JSObjectRef object =
        JSObjectMake(context_, nativeFunctionClass(callNativeFunction, finalizeNativeFunction), state.get());
    // The object owns the state from here on; its finalizer gives it back.
    state.release();
    JSObjectSetPrototype(context_, object, intrinsics_.functionPrototype.value_);
    return JSValue(*this, object);
}

void JSContext::collectGarbage() {
    auto entry = enter();
    destroyFinalizedFunctions();
    JSGarbageCollect(context_);
}

void JSContext::collectGarbageNow() {
    auto entry = enter();
    auto self = shared_from_this();
    JSSynchronousGarbageCollectForDebugging(context_);
    destroyFinalizedFunctions();
}

std::size_t JSContext::liveNativeFunctionCount() const {
    return nativeFunctions_->live.load();
}

std::size_t JSContext::allLiveNativeFunctionCount() {
    return allLiveNativeFunctions.load();
}

} // namespace kolvane
