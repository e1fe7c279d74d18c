/*
 * Pairs every non-null engine value held by a handle with one JSValueProtect, undone when the
 * handle goes, and builds the tests, conversions, property access and calls on top. An operation
 * first asks engineContext for the raw context, which also pins the context and takes its entry
 * for the rest of the operation. Raw results are wrapped in a new handle before that entry ends.
 * Exceptions caught from the engine go to the context's report, and the caller gets an empty
 * handle, nullopt or false. Handles passed in are matched with belongsTo before their raw values
 * reach the engine.
 */
#include "Platform/JavaScriptCore/JSValue.hpp"

#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/JavaScriptCore/JSString.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <utility>

namespace kolvane {

// A null value still records the context but protects nothing, so the handle counts as empty and
// its destructor has nothing to undo.
JSValue::JSValue(JSContext& context, const OpaqueJSValue* value) : context_(context.weak_from_this()), value_(value) {
    if (!value_) return;
    auto entry = context.enter();
    JSValueProtect(context.ref(), value_);
}

// Each copy takes a protection of its own. If the context is gone, value_ stays null and the copy
// is empty, even though the source still holds its old pointer.
JSValue::JSValue(const JSValue& other) : context_(other.context_) {
    if (!other.value_) return;
    if (auto context = context_.lock()) {
        value_ = other.value_;
        auto entry = context->enter();
        JSValueProtect(context->ref(), value_);
    }
}

// The protection moves along with the pointer, so the engine is not entered. Nulling the source
// keeps its destructor from unprotecting the same value a second time.
JSValue::JSValue(JSValue&& other) noexcept
    : context_(std::move(other.context_)), value_(std::exchange(other.value_, nullptr)) {}

JSValue& JSValue::operator=(const JSValue& other) {
    if (this != &other) *this = JSValue(other);
    return *this;
}

JSValue& JSValue::operator=(JSValue&& other) noexcept {
    if (this != &other) {
        // The old value moves into a local that is destroyed only after both members hold the new
        // state, so its unprotect runs last.
        JSValue previous(std::move(*this));
        context_ = std::move(other.context_);
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

JSValue::~JSValue() {
    if (!value_) return;
    if (auto context = context_.lock()) {
        // The entry is declared after the locked context and so ends first, while the context is
        // still alive.
        auto entry = context->enter();
        JSValueUnprotect(context->ref(), value_);
    }
}

std::shared_ptr<JSContext> JSValue::context() const {
    // Tests value_ as well, because a handle built from a null engine value still remembers a
    // context.
    return value_ ? context_.lock() : nullptr;
}

// Compares the identity of the shared owners in both directions, so it needs no lock on context_
// and also works once that context has expired.
bool JSValue::belongsTo(const JSContext& context) const {
    const auto& owner = context.weak_from_this();
    return !context_.owner_before(owner) && !owner.owner_before(context_);
}

// Callers must declare holder before entry: locals die in reverse order, so the entry ends before
// what may be the last reference to the context is dropped.
OpaqueJSContext* JSValue::engineContext(std::shared_ptr<JSContext>& holder, JSContextEntry& entry) const {
    if (!value_) return nullptr;
    holder = context_.lock();
    if (!holder) return nullptr;
    entry = holder->enter();
    return holder->ref();
}

namespace {

JSObjectRef asObject(JSValueRef value) {
    return const_cast<JSObjectRef>(value);
}

// JSObjectIsFunction takes an object, so the object test has to come first.
bool isFunctionValue(JSContextRef ctx, JSValueRef value) {
    return JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, asObject(value));
}

// How an error message names a value, without running any of its code.
std::string describeForError(JSContextRef ctx, JSValueRef value) {
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
    case kJSTypeBoolean:
    case kJSTypeNumber:
        return JSString::adopt(JSValueToStringCopy(ctx, value, nullptr)).utf8();
    // Quoted to set a text apart from other values: calling the string abc reports "abc" is not a
    // function, with the quotes, while the number 12 appears bare. A 50-character ASCII text is
    // cut to 40 and gets three dots.
    case kJSTypeString: {
        constexpr std::size_t kLimit = 40;
        auto text = JSString::adopt(JSValueToStringCopy(ctx, value, nullptr)).utf8();
        if (text.size() > kLimit) text = text.substr(0, kLimit) + "...";
        return "\"" + text + "\"";
    }
    // Converting a symbol to a string throws, and converting an object may run its own toString,
    // so these kinds get a fixed phrase.
    case kJSTypeSymbol:
        return "A symbol";
    case kJSTypeBigInt:
        return "A BigInt";
    case kJSTypeObject:
        break;
    }
    return "An object";
}

// The object whose properties a read sees: the value itself, or its wrapper for a
// primitive, as JavaScript's own property access does; nullptr for undefined and null.
JSObjectRef propertyHolder(JSContextRef ctx, JSValueRef value) {
    if (JSValueIsObject(ctx, value)) return asObject(value);
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return nullptr;
    return JSValueToObject(ctx, value, nullptr);
}

} // namespace

// Only for engine tests that take a context and a value and have no exception slot. A null ctx
// short-circuits to false, so the test never sees an empty handle or a dead context.
#define KOLVANE_JSVALUE_TEST(member, test)                                                                             \
    bool JSValue::member() const {                                                                                     \
        std::shared_ptr<JSContext> holder;                                                                             \
        JSContextEntry entry;                                                                                          \
        auto ctx = engineContext(holder, entry);                                                                       \
        return ctx && test(ctx, value_);                                                                               \
    }

KOLVANE_JSVALUE_TEST(isUndefined, JSValueIsUndefined)
KOLVANE_JSVALUE_TEST(isNull, JSValueIsNull)
KOLVANE_JSVALUE_TEST(isBoolean, JSValueIsBoolean)
KOLVANE_JSVALUE_TEST(isNumber, JSValueIsNumber)
KOLVANE_JSVALUE_TEST(isString, JSValueIsString)
KOLVANE_JSVALUE_TEST(isObject, JSValueIsObject)
KOLVANE_JSVALUE_TEST(isArray, JSValueIsArray)
KOLVANE_JSVALUE_TEST(isDate, JSValueIsDate)
KOLVANE_JSVALUE_TEST(isFunction, isFunctionValue)
KOLVANE_JSVALUE_TEST(isSymbol, JSValueIsSymbol)
KOLVANE_JSVALUE_TEST(toBoolean, JSValueToBoolean)

#undef KOLVANE_JSVALUE_TEST

std::optional<double> JSValue::toNumber() const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return std::nullopt;
    JSValueRef exception = nullptr;
    const double number = JSValueToNumber(ctx, value_, &exception);
    // The exception slot decides failure, not the number: the text "abc" gives a present NaN,
    // while a symbol throws and gives nullopt.
    if (exception) {
        context->report(exception);
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> JSValue::toString() const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return std::nullopt;
    JSValueRef exception = nullptr;
    OpaqueJSString* string = JSValueToStringCopy(ctx, value_, &exception);
    if (exception) {
        // The copy is owned by the caller. On this path no JSString adopts it, so it has to be
        // released by hand.
        if (string) JSStringRelease(string);
        context->report(exception);
        return std::nullopt;
    }
    return JSString::adopt(string).utf8();
}

JSValue JSValue::property(std::string_view name) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    // The wrapper made for a primitive serves this read only; the handle keeps the primitive
    // itself.
    JSObjectRef holder = ctx ? propertyHolder(ctx, value_) : nullptr;
    if (!holder) return {};
    JSString key(name);
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectGetProperty(ctx, holder, key.get(), &exception);
    if (exception) {
        context->report(exception);
        return {};
    }
    // A missing property arrives here as the engine's undefined, which makes a non-empty handle.
    // Only a failed read is empty.
    return JSValue(*context, result);
}

JSValue JSValue::property(unsigned index) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    JSObjectRef holder = ctx ? propertyHolder(ctx, value_) : nullptr;
    if (!holder) return {};
    JSValueRef exception = nullptr;
    // Takes the index directly, with no key string to build. Index 3 of a three-element array
    // normally reads as undefined, not as an empty handle.
    JSValueRef result = JSObjectGetPropertyAtIndex(ctx, holder, index, &exception);
    if (exception) {
        context->report(exception);
        return {};
    }
    return JSValue(*context, result);
}

bool JSValue::hasProperty(std::string_view name) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    JSObjectRef holder = ctx ? propertyHolder(ctx, value_) : nullptr;
    if (!holder) return false;
    JSString key(name);
    // Inherited properties count too: a plain object has "toString".
    return JSObjectHasProperty(ctx, holder, key.get());
}

bool JSValue::setProperty(std::string_view name, const JSValue& value) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    // Unlike reads, writes refuse primitives: a property set on a temporary wrapper would be lost
    // with it.
    if (!ctx || !JSValueIsObject(ctx, value_)) return false;
    // Must precede the store, which passes the raw pointer on. An empty handle belongs to no
    // context, so it skips the check and is written as undefined.
    if (!value.isEmpty() && !value.belongsTo(*context)) {
        context->reportTypeError("A value of another context cannot be stored here");
        return false;
    }
    JSString key(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx, asObject(value_), key.get(), value.isEmpty() ? JSValueMakeUndefined(ctx) : value.value_,
                        kJSPropertyAttributeNone, &exception);
    if (exception) {
        context->report(exception);
        return false;
    }
    return true;
}

bool JSValue::setProperty(std::string_view name, const std::optional<Value>& value) const {
    // Held until the write returns, so the context that converts the value is still there to
    // receive it.
    auto context = this->context();
    if (!context) return false;
    return setProperty(name, fromValue(*context, value));
}

JSValue JSValue::call(const std::vector<JSValue>& arguments, const JSValue& thisObject) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return {};
    context->destroyFinalizedFunctions();
    // The engine does not check: calling a value that is not a function crashes it.
    if (!isFunctionValue(ctx, value_)) {
        context->reportTypeError(describeForError(ctx, value_) + " is not a function");
        return {};
    }
    std::vector<JSValueRef> values;
    // Raw pointers for the engine's argument array, in the order given. An empty handle becomes
    // undefined instead of being dropped, so later arguments keep their positions: {a, empty, b}
    // arrives as three arguments.
    values.reserve(arguments.size());
    for (const auto& argument : arguments) {
        if (argument.isEmpty()) {
            values.push_back(JSValueMakeUndefined(ctx));
        } else if (argument.belongsTo(*context)) {
            // Protected by the argument handles for the whole call.
            values.push_back(argument.value_);
        } else {
            // One foreign argument abandons the whole call before the function runs.
            context->reportTypeError("A value of another context cannot be passed to this function");
            return {};
        }
    }
    // Null makes the engine use the global object as this. An unsuitable thisObject falls back to
    // it without an error, unlike a foreign argument.
    JSObjectRef self = nullptr;
    if (!thisObject.isEmpty() && thisObject.belongsTo(*context) && JSValueIsObject(ctx, thisObject.value_))
        self = asObject(thisObject.value_);
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(ctx, asObject(value_), self, values.size(), values.data(), &exception);
    if (exception) {
        context->report(exception);
        return {};
    }
    return JSValue(*context, result);
}

JSValue JSValue::call(const std::vector<JSValue>& arguments) const {
    return call(arguments, JSValue());
}

JSValue JSValue::invokeMethod(std::string_view name, const std::vector<JSValue>& arguments) const {
    auto method = property(name);
    // Empty means the read failed or the receiver is undefined or null. A method that is merely
    // missing is a non-empty undefined, so call reports the TypeError "undefined is not a
    // function".
    if (method.isEmpty()) return {};
    return method.call(arguments, *this);
}

bool JSValue::strictEquals(const JSValue& other) const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    // The order matters: context is dereferenced only once ctx is known to be non-null, and both
    // values must share it before the engine compares them. As with ===, NaN does not equal
    // itself.
    return ctx && !other.isEmpty() && other.belongsTo(*context) && JSValueIsStrictEqual(ctx, value_, other.value_);
}

} // namespace kolvane
