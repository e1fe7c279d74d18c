#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/JavaScriptCore/JSContextEntry.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OpaqueJSContext;
struct OpaqueJSValue;

namespace kolvane {

class JSContext;

// A JavaScript value held by native code.
//
// While a handle exists its value is protected from garbage collection; the last
// handle to go unprotects it. A handle does not keep its context alive: once the
// context is gone, every operation fails (empty results, errors) and destroying
// the handle releases nothing, because the values went with the context's heap.
// That is also what breaks cycles: a native function may hold handles of its own
// context without keeping that context alive.
//
// An empty handle holds no value at all (an operation that threw, a property
// read that failed, a context that is gone); it is not undefined.
//
// Threads: handles may be copied, used and destroyed on any thread.
// JavaScriptCore's API lock serialises what they do with the JavaScript running
// in their context on other threads, so copying or destroying one waits while
// another thread runs JavaScript in that context: never do it while holding a
// lock that such JavaScript may wait for.
//
// Errors: every JavaScript exception that an operation raises goes to the
// context's exception funnel (`JSContext::setExceptionHandler`); the operation
// then gives an empty result.
class JSValue {
  public:
    // How deep `toValue()` follows nested arrays and objects: as deep as a
    // Value may nest, so that whatever it converts also crosses the wire.
    static constexpr int kMaxConversionDepth = static_cast<int>(Value::kMaximumDepth);
    // The longest array that `toValue()` converts (a sparse array may claim any length).
    static constexpr std::size_t kMaxConversionArrayLength = std::size_t{1} << 24;

    JSValue() = default;
    JSValue(const JSValue& other);
    JSValue(JSValue&& other) noexcept;
    JSValue& operator=(const JSValue& other);
    JSValue& operator=(JSValue&& other) noexcept;
    ~JSValue();

    bool isEmpty() const { return value_ == nullptr; }
    // The context of the value, or nullptr once it is gone (or for an empty handle).
    std::shared_ptr<JSContext> context() const;

    // All false for an empty handle.
    bool isUndefined() const;
    bool isNull() const;
    bool isBoolean() const;
    bool isNumber() const;
    bool isString() const;
    bool isObject() const;
    bool isArray() const;
    bool isDate() const;
    bool isFunction() const;
    bool isSymbol() const;

    // JavaScript truthiness; false for an empty handle.
    bool toBoolean() const;
    // JavaScript's Number(value); absent when empty or when the conversion threw.
    std::optional<double> toNumber() const;
    // JavaScript's String(value) as UTF-8; absent when empty or when the conversion threw.
    std::optional<std::string> toString() const;

    // Property reads see what JavaScript sees (a string has a length); a missing
    // property reads as undefined. Empty for undefined and null, or when the read threw.
    JSValue property(std::string_view name) const;
    JSValue property(unsigned index) const;
    bool hasProperty(std::string_view name) const;
    // False when this is not an object, the value belongs to another context, or the write threw.
    bool setProperty(std::string_view name, const JSValue& value) const;
    bool setProperty(std::string_view name, const std::optional<Value>& value) const;

    // Calls this value as a function. Calling something that is not a function
    // raises a TypeError through the exception funnel instead of reaching the
    // engine. `thisObject` is used when it is an object of this context, else the
    // engine's default. Empty when the call threw.
    JSValue call(const std::vector<JSValue>& arguments = {}) const;
    JSValue call(const std::vector<JSValue>& arguments, const JSValue& thisObject) const;
    // Reads a method of this object and calls it with this object as `this`.
    JSValue invokeMethod(std::string_view name, const std::vector<JSValue>& arguments = {}) const;

    // Same value, in the sense of JavaScript's ===. False when either is empty.
    bool strictEquals(const JSValue& other) const;

    // Converts to our Value, recursively:
    // - undefined (and symbols, and functions) are absent; null is null;
    // - booleans stay booleans; numbers follow `Value::fromNumber`;
    // - arrays become lists (holes, undefined, functions and symbols become null, as JSON would);
    // - Date objects become their ISO 8601 text in UTC ("2024-05-01T10:00:00.000Z"),
    //   null when invalid, as JSON would;
    // - ArrayBuffers and typed arrays become bytes (the view's bytes only);
    // - any other object becomes a map of its own enumerable string keys, leaving out
    //   properties whose value is absent.
    // Fails for BigInts, for cycles, beyond `kMaxConversionDepth` levels, for arrays
    // longer than `kMaxConversionArrayLength`, when a getter throws (the exception also
    // goes to the funnel), and when the context is gone.
    Expected<std::optional<Value>> toValue() const;

    // The same conversion for a value made only of ordinary objects and arrays,
    // texts, Booleans, finite numbers and null (no getters, no toJSON of their
    // own): read from the engine's own JSON text of it, one native pass instead
    // of a walk in JavaScript. While Object.prototype or Array.prototype answer
    // "toJSON", or when the text cannot stand for the value exactly (a
    // conversion limit, an exception), it is converted as `toValue()` does.
    // Read from the text, the lists and maps inside the outermost one come as
    // their CBOR (Value::fromEncoded, see JSONTextTranscoder): they read as any
    // value and go to the wire as they are.
    Expected<std::optional<Value>> toValueOfPlainData() const;

    // The JavaScript form of a Value: absent is undefined, bytes a Uint8Array, a URL
    // its absolute string, lists arrays and maps plain objects. Integers beyond ±2^53
    // become the nearest double, as any JavaScript number. Empty when the context is
    // gone or the engine failed (out of memory).
    static JSValue fromValue(JSContext& context, const std::optional<Value>& value);

  private:
    friend class JSContext;
    friend struct JSValueConverter;
    // Protects the value for the life of the handle.
    JSValue(JSContext& context, const OpaqueJSValue* value);
    bool belongsTo(const JSContext& context) const;
    // The engine's context of the value, kept alive by holder; nullptr when this
    // handle is empty or its context is gone.
    // The context's engine handle, with `holder` keeping the context and `entry`
    // holding its entry lock while the caller uses the handle.
    OpaqueJSContext* engineContext(std::shared_ptr<JSContext>& holder, JSContextEntry& entry) const;

    std::weak_ptr<JSContext> context_;
    const OpaqueJSValue* value_ = nullptr;
};

} // namespace kolvane
