/*
 * Tests conversion between JSON values and C++ types in both directions. Reading is strict: a
 * value converts only when the target type can represent it, and one unfit element makes a whole
 * list or map fail. Most checks go through a helper that turns the expected error into an absent
 * optional, so success and refusal can be compared in the same way. Writing is checked against
 * JSON text and by reading that text back.
 */
#include "KolvaneKit/Helpers/JSONSerializable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {
namespace {

// The converted value, or absent when the conversion failed with invalidJSONObject.
template <typename T> std::optional<T> converted(const Value& object) {
    auto result = fromJSONObject<T>(object);
    if (!result) {
        // Another error is reported as a test failure, but the caller still gets an absent value
        // and goes on.
        EXPECT_EQ(result.error(), JSONSerializableError::invalidJSONObject);
        return std::nullopt;
    }
    return *result;
}

// Bad JSON is reported with its text and replaced by a null value, so the remaining checks of the
// test still run.
Value parsed(std::string_view json) {
    auto value = Value::fromJSON(json);
    EXPECT_TRUE(value) << json;
    return value ? *value : Value();
}

TEST(JSONSerializable, ScalarsConvertOnlyFromTheirShapes) {
    // One input with the result expected for each target type. An absent field means that the
    // conversion must be refused.
    struct Case {
        std::string name;
        Value object;
        std::optional<std::string> text;
        std::optional<bool> boolean;
        std::optional<std::int64_t> integer;
        std::optional<std::uint64_t> unsignedInteger;
        std::optional<double> number;
        std::optional<float> single;
    };
    // Booleans come only from true, false and numbers equal to 0 or 1, so 2 is refused. Integers
    // need a whole number in range: 3.0 gives 3, 3.5 gives nothing, and 2^63 is one too large for
    // the signed type but fits the unsigned one, while 2^64 fits neither. A double must hold an
    // integer exactly, so 2^53 + 1 is refused, yet float accepts it rounded to 2^53, just as it
    // accepts 0.1 rounded.
    const Case cases[] = {
        {"text", Value("1"), "1", {}, {}, {}, {}, {}},
        {"true", Value(true), {}, true, 1, 1, 1.0, 1.0f},
        {"false", Value(false), {}, false, 0, 0, 0.0, 0.0f},
        {"integer 1", Value(1), {}, true, 1, 1, 1.0, 1.0f},
        {"integer 0", Value(0), {}, false, 0, 0, 0.0, 0.0f},
        {"integer 2", Value(2), {}, {}, 2, 2, 2.0, 2.0f},
        {"double 1.0", Value(1.0), {}, true, 1, 1, 1.0, 1.0f},
        {"double 3.0", Value(3.0), {}, {}, 3, 3, 3.0, 3.0f},
        {"double 3.5", Value(3.5), {}, {}, {}, {}, 3.5, 3.5f},
        {"integer -1", Value(-1), {}, {}, -1, {}, -1.0, -1.0f},
        {"double 0.1", Value(0.1), {}, {}, {}, {}, 0.1, 0.1f},
        {"double 2^63",
         Value(9223372036854775808.0),
         {},
         {},
         {},
         9223372036854775808ull,
         9223372036854775808.0,
         9223372036854775808.0f},
        {"double 2^64", Value(18446744073709551616.0), {}, {}, {}, {}, 18446744073709551616.0, 18446744073709551616.0f},
        {"integer 2^53 + 1",
         Value(std::int64_t{9007199254740993}),
         {},
         {},
         9007199254740993,
         9007199254740993,
         {},
         9007199254740992.0f},
        {"null", Value(), {}, {}, {}, {}, {}, {}},
        {"list", Value(ValueList{Value(1)}), {}, {}, {}, {}, {}, {}},
        {"map", Value(ValueMap{{"a", Value(1)}}), {}, {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted<std::string>(c.object), c.text);
        EXPECT_EQ(converted<bool>(c.object), c.boolean);
        EXPECT_EQ(converted<std::int64_t>(c.object), c.integer);
        EXPECT_EQ(converted<std::uint64_t>(c.object), c.unsignedInteger);
        EXPECT_EQ(converted<double>(c.object), c.number);
        EXPECT_EQ(converted<float>(c.object), c.single);
    }
}

TEST(JSONSerializable, ParsedNumbersKeepTheirValue) {
    EXPECT_EQ(converted<std::int64_t>(parsed("3.0")), 3);
    // The smallest signed value has a magnitude one above the largest, so reading the digits first
    // and negating afterwards would overflow.
    EXPECT_EQ(converted<std::int64_t>(parsed("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    // An exponent does not matter as long as the value is whole.
    EXPECT_EQ(converted<std::uint64_t>(parsed("1e3")), 1000u);
    EXPECT_EQ(converted<float>(parsed("0.1")), 0.1f);
    // Text is not interpreted, even when it spells a boolean.
    EXPECT_EQ(converted<bool>(parsed("\"true\"")), std::nullopt);
}

TEST(JSONSerializable, ListsAndMapsConvertWholeOrNotAtAll) {
    using Texts = std::vector<std::string>;
    using Numbers = std::map<std::string, double, std::less<>>;
    EXPECT_EQ(converted<Texts>(parsed(R"(["a", "b"])")), (Texts{"a", "b"}));
    // An empty list is a successful conversion to an empty vector, distinct from an absent result.
    EXPECT_EQ(converted<Texts>(parsed(R"([])")), Texts{});
    EXPECT_EQ(converted<Texts>(parsed(R"(["a", 1])")), std::nullopt);
    EXPECT_EQ(converted<Texts>(parsed(R"({"a": "b"})")), std::nullopt);
    // The integer 1 is accepted as 1.0, so the element rule is the same as for a single double.
    EXPECT_EQ(converted<Numbers>(parsed(R"({"a": 1, "b": 2.5})")), (Numbers{{"a", 1.0}, {"b", 2.5}}));
    EXPECT_EQ(converted<Numbers>(parsed(R"({"a": 1, "b": "2"})")), std::nullopt);
    EXPECT_EQ(converted<Numbers>(parsed(R"([1, 2])")), std::nullopt);

    // A failure deep inside fails the outermost conversion.
    using Nested = std::vector<std::map<std::string, std::vector<std::int64_t>>>;
    EXPECT_EQ(converted<Nested>(parsed(R"([{"a": [1, 2]}, {"b": []}])")), (Nested{{{"a", {1, 2}}}, {{"b", {}}}}));
    EXPECT_EQ(converted<Nested>(parsed(R"([{"a": [1, 2]}, {"b": [3, 4.5]}])")), std::nullopt);
    // Null does not stand in for an empty list.
    EXPECT_EQ(converted<Nested>(parsed(R"([{"a": [1, 2]}, {"b": null}])")), std::nullopt);
}

TEST(JSONSerializable, JSONObjectsAreWhatJSONTextHolds) {
    using Nested = std::vector<std::map<std::string, std::vector<std::int64_t>>>;
    Nested nested{{{"a", {1, 2}}}, {{"b", {}}}};
    auto object = jsonObject(nested);
    EXPECT_EQ(object.toJSON(), R"([{"a":[1,2]},{"b":[]}])");
    // Going through text and back must give the same nested value, including the empty inner list.
    EXPECT_EQ(converted<Nested>(parsed(object.toJSON())), nested);

    EXPECT_EQ(jsonObject(std::string("x")), Value("x"));
    EXPECT_EQ(jsonObject(true), Value(true));
    EXPECT_EQ(jsonObject(std::uint64_t{5}), Value(5));
    // 2^64 - 1 is beyond the signed range and becomes a double, which rounds it up to 2^64. By the
    // table above, that value can no longer be read back as an unsigned integer.
    EXPECT_EQ(jsonObject(std::uint64_t{18446744073709551615ull}), Value(18446744073709551616.0));
    // The float is widened as it is, so the result is the double nearest to the float and not the
    // double 0.1.
    EXPECT_EQ(jsonObject(0.1f), Value(static_cast<double>(0.1f)));
}

} // namespace
} // namespace kolvane
