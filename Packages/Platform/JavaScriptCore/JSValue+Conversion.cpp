#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/JavaScriptCore/JSONTextTranscoder.hpp"
#include "Platform/JavaScriptCore/JSString.hpp"
#include "Platform/JavaScriptCore/JSValue.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace kolvane {
namespace {

constexpr std::string_view kErrorDomain = "JavaScriptCore";

enum class ConversionError {
    noValue = 1,
    cyclic,
    tooDeep,
    arrayTooLong,
    bigInt,
    exception,
};

ErrorPtr conversionError(ConversionError code) {
    std::string message;
    switch (code) {
    case ConversionError::noValue:
        message = "There is no JavaScript value to convert";
        break;
    case ConversionError::cyclic:
        message = "Cannot convert a cyclic structure";
        break;
    case ConversionError::tooDeep:
        message = fmt::format("Cannot convert a value nested deeper than {} levels", JSValue::kMaxConversionDepth);
        break;
    case ConversionError::arrayTooLong:
        message = fmt::format("Cannot convert an array longer than {} elements", JSValue::kMaxConversionArrayLength);
        break;
    case ConversionError::bigInt:
        message = "Cannot convert a BigInt";
        break;
    case ConversionError::exception:
        message = "A JavaScript exception was thrown during the conversion";
        break;
    }
    return makeError(std::string(kErrorDomain), static_cast<std::int64_t>(code), std::move(message));
}

JSObjectRef asObject(JSValueRef value) {
    return const_cast<JSObjectRef>(value);
}

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const auto quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// A Date's time value as JSON writes it: ISO 8601 in UTC with milliseconds, and
// a signed six-digit year outside 0 to 9999.
std::string isoText(double timeValue) {
    constexpr std::int64_t kDay = 86'400'000;
    const auto milliseconds = static_cast<std::int64_t>(timeValue);
    const std::int64_t days = floorDivide(milliseconds, kDay);
    const std::int64_t ofDay = milliseconds - days * kDay;
    // Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar).
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floorDivide(z, 146'097);
    const std::int64_t dayOfEra = z - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const std::string yearText = (year >= 0 && year <= 9999) ? fmt::format("{:04}", year) : fmt::format("{:+07}", year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", yearText, month, day, ofDay / 3'600'000,
                       ofDay / 60'000 % 60, ofDay / 1000 % 60, ofDay % 1000);
}

// The walk over an object's members runs in JavaScript: one call hands back the
// whole value as one text, where walking it from here took several engine calls
// per member. It reads members as the engine's property reads do, in the same
// order, and uses only what it is given (the Object.keys captured with the
// context and a native classifier), so that scripts cannot change what it does.
// Its text: "n" null, "t" and "f" booleans, "d<number>;", "s<length>:<text>" with
// the length in UTF-16 units, "[<count>:" and that many elements, "{" then
// "<length>:<key><value>" per present member then "}", "r" for the next value
// that the classifier converted itself (dates, typed arrays and ArrayBuffers, as
// it meets them), "u" for an absent value. A walk that fails answers the number
// of its ConversionError; an exception of the script's own goes through.
constexpr std::string_view kWalkerSource = R"((function (keys, classify) {
    "use strict";
    const cyclic = {}, tooDeep = {}, tooLong = {}, bigInt = {}, failed = {};
    function walk(value, depth, up) {
        switch (typeof value) {
        case "string": return "s" + value.length + ":" + value;
        case "number": return "d" + value + ";";
        case "boolean": return value ? "t" : "f";
        case "bigint": throw bigInt;
        case "object": break;
        default: return "u";
        }
        if (value === null) return "n";
        if (depth >= @DEPTH@) throw tooDeep;
        for (let at = up; at !== null; at = at.up) {
            if (at.object === value) throw cyclic;
        }
        const kind = classify(value);
        if (kind === 2) return "r";
        if (kind === 3) throw failed;
        const inner = {object: value, up: up};
        if (kind === 1) {
            let length = value.length;
            if (!(length >= 0)) length = 0;
            if (length > @LENGTH@) throw tooLong;
            let out = "[" + length + ":";
            for (let index = 0; index < length; index++) {
                const part = walk(value[index], depth + 1, inner);
                out += part === "u" ? "n" : part;
            }
            return out;
        }
        const names = keys(value);
        if (names.length > @LENGTH@) throw tooLong;
        let out = "{";
        for (let index = 0; index < names.length; index++) {
            const name = names[index];
            const member = value[name];
            // Most members are texts: written here without a call of their own.
            if (typeof member === "string") {
                out += name.length + ":" + name + "s" + member.length + ":" + member;
                continue;
            }
            const part = walk(member, depth + 1, inner);
            if (part !== "u") out += name.length + ":" + name + part;
        }
        return out + "}";
    }
    return function (value) {
        try {
            return walk(value, 0, null);
        } catch (thrown) {
            if (thrown === cyclic) return @CYCLIC@;
            if (thrown === tooDeep) return @TOODEEP@;
            if (thrown === tooLong) return @TOOLONG@;
            if (thrown === bigInt) return @BIGINT@;
            if (thrown === failed) return @EXCEPTION@;
            throw thrown;
        }
    };
}))";

// What the classifier tells the walk.
enum class WalkKind { map = 0, list = 1, converted = 2, failed = 3 };

std::string walkerSource() {
    std::string source(kWalkerSource);
    const std::pair<std::string_view, std::string> values[] = {
        {"@DEPTH@", std::to_string(JSValue::kMaxConversionDepth)},
        {"@LENGTH@", std::to_string(JSValue::kMaxConversionArrayLength)},
        {"@CYCLIC@", std::to_string(static_cast<int>(ConversionError::cyclic))},
        {"@TOODEEP@", std::to_string(static_cast<int>(ConversionError::tooDeep))},
        {"@TOOLONG@", std::to_string(static_cast<int>(ConversionError::arrayTooLong))},
        {"@BIGINT@", std::to_string(static_cast<int>(ConversionError::bigInt))},
        {"@EXCEPTION@", std::to_string(static_cast<int>(ConversionError::exception))},
    };
    for (const auto& [name, value] : values) {
        for (auto at = source.find(name); at != std::string::npos; at = source.find(name, at))
            source.replace(at, name.size(), value);
    }
    return source;
}

// Reads the walk's text (see kWalkerSource).
class WalkReader {
  public:
    WalkReader(const char16_t* units, std::size_t length, std::vector<Value>& converted)
        : units_(units), length_(length), converted_(converted) {}

    // Absent when the text ends early or is not the walk's.
    std::optional<std::optional<Value>> document() {
        auto value = read();
        if (!value || at_ != length_) return std::nullopt;
        return value;
    }

  private:
    std::optional<std::optional<Value>> read() {
        if (at_ >= length_) return std::nullopt;
        switch (units_[at_++]) {
        case u'u':
            return std::optional<Value>();
        case u'n':
            return Value();
        case u't':
            return Value(true);
        case u'f':
            return Value(false);
        case u'd':
            return number();
        case u's': {
            auto text = string();
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        case u'r':
            if (next_ >= converted_.size()) return std::nullopt;
            return std::move(converted_[next_++]);
        case u'[':
            return list();
        case u'{':
            return map();
        default:
            return std::nullopt;
        }
    }

    std::optional<std::size_t> count() {
        std::size_t value = 0;
        const std::size_t start = at_;
        while (at_ < length_ && units_[at_] >= u'0' && units_[at_] <= u'9' && at_ - start < 12)
            value = value * 10 + static_cast<std::size_t>(units_[at_++] - u'0');
        if (at_ == start || at_ >= length_ || units_[at_] != u':') return std::nullopt;
        ++at_;
        return value;
    }

    std::optional<std::string> string() {
        auto size = count();
        if (!size || *size > length_ - at_) return std::nullopt;
        auto text = JSString::utf8(units_ + at_, *size);
        at_ += *size;
        return text;
    }

    std::optional<std::optional<Value>> number() {
        // JavaScript's own text of the number: the shortest that reads back the same.
        char text[32];
        std::size_t size = 0;
        while (at_ < length_ && units_[at_] != u';') {
            if (size == sizeof text || units_[at_] > 0x7F) return std::nullopt;
            text[size++] = static_cast<char>(units_[at_++]);
        }
        if (at_ >= length_) return std::nullopt;
        ++at_;
        const std::string_view view(text, size);
        if (view == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
        if (view == "Infinity") return Value(std::numeric_limits<double>::infinity());
        if (view == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
        double number = 0;
        auto [end, error] = std::from_chars(text, text + size, number);
        if (error != std::errc() || end != text + size) return std::nullopt;
        return Value::fromNumber(number);
    }

    std::optional<std::optional<Value>> list() {
        auto size = count();
        if (!size || *size > length_ - at_) return std::nullopt;
        ValueList result;
        result.reserve(*size);
        for (std::size_t index = 0; index < *size; ++index) {
            auto element = read();
            if (!element || !*element) return std::nullopt;
            result.push_back(std::move(**element));
        }
        return Value(std::move(result));
    }

    std::optional<std::optional<Value>> map() {
        ValueMap result;
        while (at_ < length_ && units_[at_] != u'}') {
            auto key = string();
            if (!key) return std::nullopt;
            auto member = read();
            if (!member || !*member) return std::nullopt;
            result.insert_or_assign(std::move(*key), std::move(**member));
        }
        if (at_ >= length_) return std::nullopt;
        ++at_;
        return Value(std::move(result));
    }

    const char16_t* units_;
    std::size_t length_;
    std::size_t at_ = 0;
    std::vector<Value>& converted_;
    std::size_t next_ = 0;
};

} // namespace

// Both directions of the conversion between JavaScript values and Value.
struct JSValueConverter {
    JSContext& context;
    JSContextRef ctx;
    // What the classifier converted during this walk, in the order the walk met it.
    std::vector<Value> converted{};

    using Converted = Expected<std::optional<Value>>;

    // The conversion whose walk is running on this thread: the classifier's. A
    // getter may start another conversion inside a walk, so each restores the one before.
    static thread_local JSValueConverter* active;

    Converted toValue(JSValueRef value) {
        switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
        case kJSTypeSymbol:
            return std::nullopt;
        case kJSTypeNull:
            return Value();
        case kJSTypeBoolean:
            return Value(JSValueToBoolean(ctx, value));
        case kJSTypeNumber:
            return Value::fromNumber(JSValueToNumber(ctx, value, nullptr));
        case kJSTypeString:
            return Value(JSString::adopt(JSValueToStringCopy(ctx, value, nullptr)).utf8());
        case kJSTypeBigInt:
            return std::unexpected(conversionError(ConversionError::bigInt));
        case kJSTypeObject:
            break;
        }
        if (JSObjectIsFunction(ctx, asObject(value))) return std::nullopt;
        return walk(value);
    }

    Converted plainData(JSValueRef value) {
        if (JSValueIsObject(ctx, value) && !JSObjectIsFunction(ctx, asObject(value))) {
            if (auto read = fromJSONText(value)) return std::move(*read);
        }
        return toValue(value);
    }

    // The value read from JSON.stringify's text of it, as the context was made, its
    // lists and maps inside already CBOR; absent when that text may not stand for
    // it (see toValueOfPlainData).
    std::optional<Value> fromJSONText(JSValueRef value) {
        const auto& intrinsics = context.intrinsics_;
        if (intrinsics.jsonStringify.isEmpty() || intrinsics.objectPrototype.isEmpty() ||
            intrinsics.arrayPrototype.isEmpty())
            return std::nullopt;
        // Both are ordinary objects, so neither question runs script code; with no
        // toJSON on them, the text of plain data holds exactly what the walk reads.
        JSObjectRef arrayPrototype = asObject(intrinsics.arrayPrototype.value_);
        if (!JSValueIsStrictEqual(ctx, JSObjectGetPrototype(ctx, arrayPrototype), intrinsics.objectPrototype.value_))
            return std::nullopt;
        if (JSObjectHasProperty(ctx, arrayPrototype, JSString("toJSON").get())) return std::nullopt;
        JSValueRef exception = nullptr;
        JSValueRef text =
            JSObjectCallAsFunction(ctx, asObject(intrinsics.jsonStringify.value_), nullptr, 1, &value, &exception);
        if (exception || !text || !JSValueIsString(ctx, text)) return std::nullopt;
        JSString string = JSString::adopt(JSValueToStringCopy(ctx, text, nullptr));
        static_assert(sizeof(JSChar) == sizeof(char16_t));
        return JSONTextTranscoder::transcode(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string.get())),
                                             JSStringGetLength(string.get()));
    }

    Converted walk(JSValueRef value) {
        JSObjectRef walker = walkerFunction();
        if (!walker) return std::unexpected(conversionError(ConversionError::exception));
        JSValueRef exception = nullptr;
        JSValueRef result = nullptr;
        {
            JSValueConverter* outer = std::exchange(active, this);
            result = JSObjectCallAsFunction(ctx, walker, nullptr, 1, &value, &exception);
            active = outer;
        }
        if (exception) return thrown(exception);
        if (JSValueIsNumber(ctx, result)) {
            const auto code = static_cast<ConversionError>(JSValueToNumber(ctx, result, nullptr));
            return std::unexpected(conversionError(code));
        }
        JSString text = JSString::adopt(JSValueToStringCopy(ctx, result, nullptr));
        static_assert(sizeof(JSChar) == sizeof(char16_t));
        WalkReader reader(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text.get())),
                          JSStringGetLength(text.get()), converted);
        auto document = reader.document();
        if (!document) return std::unexpected(conversionError(ConversionError::noValue));
        return std::move(*document);
    }

    // The walk of this context, made at its first use from the Object.keys captured
    // with the context, so that no script can have changed what it uses.
    JSObjectRef walkerFunction() {
        auto& walker = context.intrinsics_.valueWalker; // guarded by the context's entry lock, held here
        if (walker.isEmpty()) {
            JSString source(walkerSource());
            JSValueRef exception = nullptr;
            JSValueRef factory = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
            if (exception || !factory || !JSValueIsObject(ctx, factory)) return nullptr;
            JSValueRef arguments[] = {context.intrinsics_.objectKeys.value_,
                                      JSObjectMakeFunctionWithCallback(ctx, nullptr, classify)};
            JSValueRef made = JSObjectCallAsFunction(ctx, asObject(factory), nullptr, 2, arguments, &exception);
            if (exception || !made || !JSValueIsObject(ctx, made)) return nullptr;
            walker = JSValue(context, made);
        }
        return asObject(walker.value_);
    }

    // Tells the walk how to take an object: as a list (a real array, not a proxy of
    // one), as a map, or converted here (typed arrays, ArrayBuffers and dates, as
    // they are at this moment). Runs no script code.
    static JSValueRef classify(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t count,
                               const JSValueRef arguments[], JSValueRef*) {
        auto kind = [&](WalkKind kind) { return JSValueMakeNumber(ctx, static_cast<double>(kind)); };
        if (!active || count < 1 || !JSValueIsObject(ctx, arguments[0])) return kind(WalkKind::failed);
        JSObjectRef object = asObject(arguments[0]);
        JSValueRef exception = nullptr;
        const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, object, &exception);
        Converted made = std::nullopt;
        if (exception)
            made = active->thrown(exception);
        else if (type != kJSTypedArrayTypeNone)
            made = active->bytes(object, type);
        else if (JSValueIsDate(ctx, object))
            made = active->date(object);
        else
            return kind(JSValueIsArray(ctx, object) ? WalkKind::list : WalkKind::map);
        if (!made || !*made) return kind(WalkKind::failed);
        active->converted.push_back(std::move(**made));
        return kind(WalkKind::converted);
    }

    Converted thrown(JSValueRef exception) {
        context.report(exception);
        return std::unexpected(conversionError(ConversionError::exception));
    }

    Converted bytes(JSObjectRef object, JSTypedArrayType type) {
        JSValueRef exception = nullptr;
        JSObjectRef buffer = object;
        std::size_t offset = 0;
        std::size_t length = 0;
        if (type == kJSTypedArrayTypeArrayBuffer) {
            length = JSObjectGetArrayBufferByteLength(ctx, object, &exception);
        } else {
            // The view's own bytes: its offset is counted from the start of its buffer.
            buffer = JSObjectGetTypedArrayBuffer(ctx, object, &exception);
            if (!exception) offset = JSObjectGetTypedArrayByteOffset(ctx, object, &exception);
            if (!exception) length = JSObjectGetTypedArrayByteLength(ctx, object, &exception);
        }
        const void* data = (exception || !buffer) ? nullptr : JSObjectGetArrayBufferBytesPtr(ctx, buffer, &exception);
        if (exception) return thrown(exception);
        Bytes result;
        // A detached buffer has no data and no length.
        if (data && length > 0) {
            const auto* start = static_cast<const std::uint8_t*>(data) + offset;
            result.assign(start, start + length);
        }
        return Value(std::move(result));
    }

    Converted date(JSObjectRef object) {
        // Date.prototype.getTime as it was when the context was made, so that a
        // script cannot change what a Date converts to.
        JSValueRef exception = nullptr;
        JSValueRef time = JSObjectCallAsFunction(ctx, asObject(context.intrinsics_.dateGetTime.value_), object, 0,
                                                 nullptr, &exception);
        if (exception) return thrown(exception);
        const double timeValue = JSValueToNumber(ctx, time, nullptr);
        if (!std::isfinite(timeValue)) return Value();
        return Value(isoText(timeValue));
    }

    // Containers are held by handles while their members are made, so that no
    // collection can take them in between.
    JSValue fromValue(const std::optional<Value>& value) {
        if (!value) return context.undefined();
        if (JSValueRef made = leaf(*value)) return JSValue(context, made);
        if (const auto* bytes = value->asBytes()) return fromBytes(*bytes);
        if (const auto* list = value->asList()) return fromList(*list);
        if (const auto* map = value->asMap()) return fromMap(*map);
        return {};
    }

    JSValue fromBytes(const Bytes& bytes) {
        JSValueRef exception = nullptr;
        JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, bytes.size(), &exception);
        if (exception) {
            context.report(exception);
            return {};
        }
        JSValue result(context, array);
        if (!bytes.empty()) {
            void* data = JSObjectGetTypedArrayBytesPtr(ctx, array, &exception);
            if (exception || !data) {
                if (exception) context.report(exception);
                return {};
            }
            std::memcpy(data, bytes.data(), bytes.size());
        }
        return result;
    }

    // A member that is a leaf (null, a Boolean, a number, a text) goes into its
    // container without a handle of its own, which would take the engine's lock
    // to protect it and again to unprotect it: the native stack keeps it until it
    // is stored. Null for the others, which are made with handles.
    JSValueRef leaf(const Value& value) {
        switch (value.kind()) {
        case Value::Kind::null:
            return JSValueMakeNull(ctx);
        case Value::Kind::boolean:
            return JSValueMakeBoolean(ctx, *value.asBool());
        case Value::Kind::integer:
            return JSValueMakeNumber(ctx, static_cast<double>(*value.asInteger()));
        case Value::Kind::number:
            return JSValueMakeNumber(ctx, *value.asDouble());
        case Value::Kind::string:
            return JSValueMakeString(ctx, JSString(*value.asString()).get());
        case Value::Kind::url:
            return JSValueMakeString(ctx, JSString(value.asURL()->absoluteString()).get());
        case Value::Kind::bytes:
        case Value::Kind::list:
        case Value::Kind::map:
            break;
        }
        return nullptr;
    }

    // The member as an engine value; `holder` keeps it when it is not a leaf.
    JSValueRef member(const Value& value, JSValue& holder) {
        if (JSValueRef made = leaf(value)) return made;
        holder = fromValue(value);
        return holder.value_;
    }

    JSValue fromList(const ValueList& list) {
        JSValue array = context.makeArray();
        if (array.isEmpty()) return {};
        for (std::size_t index = 0; index < list.size(); ++index) {
            JSValue holder;
            JSValueRef element = member(list[index], holder);
            if (!element) return {};
            JSValueRef exception = nullptr;
            JSObjectSetPropertyAtIndex(ctx, asObject(array.value_), static_cast<unsigned>(index), element, &exception);
            if (exception) {
                context.report(exception);
                return {};
            }
        }
        return array;
    }

    JSValue fromMap(const ValueMap& map) {
        JSValue object = context.makeObject();
        if (object.isEmpty()) return {};
        for (const auto& [key, value] : map) {
            JSValue holder;
            JSValueRef converted = member(value, holder);
            if (!converted) return {};
            if (!defineMember(object, key, converted)) return {};
        }
        return object;
    }

    // An ordinary assignment of "__proto__" would replace the object's prototype
    // instead of adding a member: define that one as an own property, as JSON.parse does.
    bool defineMember(const JSValue& object, const std::string& key, JSValueRef member) {
        if (key == "__proto__") return defineOwnMember(object, key, JSValue(context, member));
        JSValueRef exception = nullptr;
        JSObjectSetProperty(ctx, asObject(object.value_), JSString(key).get(), member, kJSPropertyAttributeNone,
                            &exception);
        if (exception) {
            context.report(exception);
            return false;
        }
        return true;
    }

    bool defineOwnMember(const JSValue& object, const std::string& key, const JSValue& member) {
        JSValue descriptor = context.makeObject();
        descriptor.setProperty("value", member);
        for (const char* flag : {"writable", "enumerable", "configurable"})
            descriptor.setProperty(flag, context.makeBoolean(true));
        return !context.intrinsics_.objectDefineProperty
                    .call({object, context.makeString(key), descriptor}, context.undefined())
                    .isEmpty();
    }
};

Expected<std::optional<Value>> JSValue::toValue() const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return std::unexpected(conversionError(ConversionError::noValue));
    JSValueConverter converter{*context, ctx};
    return converter.toValue(value_);
}

Expected<std::optional<Value>> JSValue::toValueOfPlainData() const {
    std::shared_ptr<JSContext> context;
    JSContextEntry entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return std::unexpected(conversionError(ConversionError::noValue));
    JSValueConverter converter{*context, ctx};
    return converter.plainData(value_);
}

JSValue JSValue::fromValue(JSContext& context, const std::optional<Value>& value) {
    auto entry = context.enter();
    JSValueConverter converter{context, context.ref()};
    return converter.fromValue(value);
}

thread_local JSValueConverter* JSValueConverter::active = nullptr;

} // namespace kolvane
