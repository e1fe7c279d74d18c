/*
 * Converts untyped JSON values to strings, booleans and numbers, refusing what the target type
 * cannot take. Each fromJSONObject tries the value's possible forms in turn, and what fits none
 * ends in the shared kInvalid. The integer and floating-point conversions read booleans and
 * integers through integerOrBoolean, then treat doubles by their own range and exactness rules.
 */
#include "KolvaneKit/Helpers/JSONSerializable.hpp"

#include <cmath>
#include <limits>

namespace kolvane {

namespace {

// Both powers are exact as doubles, while the largest 64-bit integers are not, so they serve as
// exclusive upper bounds.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

const auto kInvalid = std::unexpected(JSONSerializableError::invalidJSONObject);

bool isWhole(double number) {
    // Infinity equals its own truncation, so it has to be ruled out separately.
    return std::isfinite(number) && std::trunc(number) == number;
}

// A boolean reads as the number 0 or 1, as JSON numbers do.
std::optional<std::int64_t> integerOrBoolean(const Value& object) {
    if (auto boolean = object.asBool()) return *boolean ? 1 : 0;
    return object.asInteger();
}

} // namespace

JSONConversion<std::string> JSONSerialization<std::string>::fromJSONObject(const Value& object) {
    if (const auto* text = object.asString()) return *text;
    return kInvalid;
}

JSONConversion<bool> JSONSerialization<bool>::fromJSONObject(const Value& object) {
    if (auto boolean = object.asBool()) return *boolean;
    if (auto integer = object.asInteger(); integer && (*integer == 0 || *integer == 1)) return *integer == 1;
    if (object.isDouble()) {
        auto number = *object.asDouble();
        if (number == 0 || number == 1) return number == 1;
    }
    return kInvalid;
}

JSONConversion<std::int64_t> JSONSerialization<std::int64_t>::fromJSONObject(const Value& object) {
    if (auto integer = integerOrBoolean(object)) return *integer;
    if (object.isDouble()) {
        auto number = *object.asDouble();
        // The range is checked before the cast because casting a double that does not fit is
        // undefined. -2^63 itself fits, 3.0 gives 3, and 3.5 is refused.
        if (isWhole(number) && number >= -kTwoTo63 && number < kTwoTo63) return static_cast<std::int64_t>(number);
    }
    return kInvalid;
}

JSONConversion<std::uint64_t> JSONSerialization<std::uint64_t>::fromJSONObject(const Value& object) {
    if (auto integer = integerOrBoolean(object)) {
        if (*integer >= 0) return static_cast<std::uint64_t>(*integer);
        // A negative integer fails here; it must not wrap round to a huge unsigned value.
        return kInvalid;
    }
    if (object.isDouble()) {
        auto number = *object.asDouble();
        if (isWhole(number) && number >= 0 && number < kTwoTo64) return static_cast<std::uint64_t>(number);
    }
    return kInvalid;
}

Value JSONSerialization<std::uint64_t>::jsonObject(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(value));
    // From 2^63 up precision can be lost: 2^63 + 1 becomes 2^63.
    return Value(static_cast<double>(value));
}

JSONConversion<double> JSONSerialization<double>::fromJSONObject(const Value& object) {
    if (object.isDouble()) return *object.asDouble();
    if (auto integer = integerOrBoolean(object)) {
        // Exact when converting back gives the same integer; 2^63 itself has no int64.
        auto number = static_cast<double>(*integer);
        // The bound comes first, as the largest int64 rounds up to 2^63 and could not be cast
        // back. 2^53 + 1 rounds to 2^53, differs, and is refused.
        if (number < kTwoTo63 && static_cast<std::int64_t>(number) == *integer) return number;
    }
    return kInvalid;
}

JSONConversion<float> JSONSerialization<float>::fromJSONObject(const Value& object) {
    if (object.isDouble()) return static_cast<float>(*object.asDouble());
    // Unlike the double conversion, this accepts rounding: 16777217 becomes 16777216.
    if (auto integer = integerOrBoolean(object)) return static_cast<float>(*integer);
    return kInvalid;
}

} // namespace kolvane
