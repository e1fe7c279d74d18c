#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/JavaScriptCore/JSString.hpp"
#include "Platform/JavaScriptCore/JSValue.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

} // namespace

// Both directions of the conversion between JavaScript values and Value.
struct JSValueConverter {
    JSContext& context;
    JSContextRef ctx;
    // The objects being converted, outermost first: meeting one again is a cycle.
    std::vector<JSObjectRef> path{};

    using Converted = Expected<std::optional<Value>>;

    Converted toValue(JSValueRef value, int depth) {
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
        JSObjectRef object = asObject(value);
        if (JSObjectIsFunction(ctx, object)) return std::nullopt;
        if (depth >= JSValue::kMaxConversionDepth) return std::unexpected(conversionError(ConversionError::tooDeep));
        if (std::ranges::find(path, object) != path.end())
            return std::unexpected(conversionError(ConversionError::cyclic));
        path.push_back(object);
        auto result = objectToValue(object, depth);
        path.pop_back();
        return result;
    }

    Converted objectToValue(JSObjectRef object, int depth) {
        JSValueRef exception = nullptr;
        const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, object, &exception);
        if (exception) return thrown(exception);
        if (type != kJSTypedArrayTypeNone) return bytes(object, type);
        if (JSValueIsDate(ctx, object)) return date(object);
        if (JSValueIsArray(ctx, object)) return array(object, depth);
        return map(object, depth);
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

    Converted array(JSObjectRef object, int depth) {
        auto length = lengthOf(object);
        if (!length) return std::unexpected(length.error());
        ValueList list;
        list.reserve(*length);
        for (unsigned index = 0; index < *length; ++index) {
            JSValueRef exception = nullptr;
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, object, index, &exception);
            if (exception) return thrown(exception);
            auto converted = toValue(element, depth + 1);
            if (!converted) return converted;
            list.push_back(converted->value_or(Value()));
        }
        return Value(std::move(list));
    }

    Expected<unsigned> lengthOf(JSObjectRef object) {
        JSString name("length");
        JSValueRef exception = nullptr;
        JSValueRef value = JSObjectGetProperty(ctx, object, name.get(), &exception);
        const double length = exception ? 0 : JSValueToNumber(ctx, value, &exception);
        if (exception) {
            context.report(exception);
            return std::unexpected(conversionError(ConversionError::exception));
        }
        if (!(length >= 0)) return 0u;
        if (length > static_cast<double>(JSValue::kMaxConversionArrayLength))
            return std::unexpected(conversionError(ConversionError::arrayTooLong));
        return static_cast<unsigned>(length);
    }

    Converted map(JSObjectRef object, int depth) {
        // Object.keys: own enumerable string keys, in the object's own order.
        JSValueRef exception = nullptr;
        JSValueRef argument = object;
        JSValueRef keys = JSObjectCallAsFunction(ctx, asObject(context.intrinsics_.objectKeys.value_), nullptr, 1,
                                                 &argument, &exception);
        if (exception) return thrown(exception);
        auto count = lengthOf(asObject(keys));
        if (!count) return std::unexpected(count.error());
        ValueMap result;
        for (unsigned index = 0; index < *count; ++index) {
            JSValueRef key = JSObjectGetPropertyAtIndex(ctx, asObject(keys), index, &exception);
            if (exception) return thrown(exception);
            JSString name = JSString::adopt(JSValueToStringCopy(ctx, key, nullptr));
            JSValueRef member = JSObjectGetProperty(ctx, object, name.get(), &exception);
            if (exception) return thrown(exception);
            auto converted = toValue(member, depth + 1);
            if (!converted) return converted;
            if (*converted) result.insert_or_assign(name.utf8(), std::move(**converted));
        }
        return Value(std::move(result));
    }

    // Containers are held by handles while their members are made, so that no
    // collection can take them in between.
    JSValue fromValue(const std::optional<Value>& value) {
        if (!value) return context.undefined();
        switch (value->kind()) {
        case Value::Kind::null:
            return context.null();
        case Value::Kind::boolean:
            return context.makeBoolean(*value->asBool());
        case Value::Kind::integer:
            return context.makeNumber(static_cast<double>(*value->asInteger()));
        case Value::Kind::number:
            return context.makeNumber(*value->asDouble());
        case Value::Kind::string:
            return context.makeString(*value->asString());
        case Value::Kind::url:
            return context.makeString(value->asURL()->absoluteString());
        case Value::Kind::bytes:
            return fromBytes(*value->asBytes());
        case Value::Kind::list:
            return fromList(*value->asList());
        case Value::Kind::map:
            return fromMap(*value->asMap());
        }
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
    std::unique_lock<std::recursive_mutex> entry;
    auto ctx = engineContext(context, entry);
    if (!ctx) return std::unexpected(conversionError(ConversionError::noValue));
    JSValueConverter converter{*context, ctx};
    return converter.toValue(value_, 0);
}

JSValue JSValue::fromValue(JSContext& context, const std::optional<Value>& value) {
    auto entry = context.enter();
    JSValueConverter converter{context, context.ref()};
    return converter.fromValue(value);
}

} // namespace kolvane
