/*
 * Checks the decoding of JSON bytes into typed objects and dictionaries, the guess of a file
 * extension from image data, and the case-insensitive regular expressions. The decoding tests keep
 * two failures apart: text the parser rejects has a DecodingError underneath, while valid JSON of
 * the wrong shape gives an error with its own message.
 */
#include "KolvaneKit/Extensions/Data+Decoding.hpp"
#include "KolvaneKit/Extensions/RegularExpression+CaseInsensitive.hpp"
#include "Platform/Foundation/DecodingError.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A record that reads itself from JSON, as the system's records do.
struct Point {
    std::int64_t x = 0;
    static Result<Point> fromJSON(std::string_view text) {
        auto value = Value::fromJSON(text);
        // Wraps the parser's error so that the original can still be reached through it.
        if (!value) return std::unexpected(KolvaneError::wrapping(value.error()));
        auto* x = value->find("x");
        // A missing x and an x that is no integer give the same message.
        if (!x || !x->asInteger()) return std::unexpected(KolvaneError("Point needs an integer x"));
        return Point{*x->asInteger()};
    }
};

TEST(DataDecoding, DecodesObjectsOfTheAskedType) {
    auto value = decodeObject<Value>(bytesOf(R"({"a": [1, "two"]})"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Value(ValueMap{{"a", ValueList{1, "two"}}}));

    auto point = decodeObject<Point>(bytesOf(R"({"x": 4})"));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, 4);

    // The decoder's error comes through unchanged.
    auto wrongShape = decodeObject<Point>(bytesOf(R"({"y": 4})"));
    ASSERT_FALSE(wrongShape);
    EXPECT_EQ(wrongShape.error().errorDescription(), "Point needs an integer x");

    auto malformed = decodeObject<Value>(bytesOf("{"));
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().underlyingIs<DecodingError>());
}

TEST(DataDecoding, DecodesDictionariesOnly) {
    auto dictionary = decodeJSONDictionary(bytesOf(R"({"name": "demo", "n": 2, "nested": {"ok": true}})"));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(Value(*dictionary), Value(ValueMap{{"name", "demo"}, {"n", 2}, {"nested", ValueMap{{"ok", true}}}}));

    // Valid JSON that is no dictionary. The bare values need fragmentsAllowed to get past the
    // parser and reach the check of the shape.
    struct Case {
        std::string json;
        JSONReadingOptions options;
        std::string message;
    };
    // The rejected object follows this text in a printed form of its own, where a JSON null
    // appears as "nil".
    const std::string prefix = "Failed to decode dictionary from data. The object is in different format: ";
    const Case cases[] = {
        {R"([1, "two", null])", {}, prefix + R"([1, "two", nil])"},
        {"[]", {}, prefix + "[]"},
        {R"("text")", {.fragmentsAllowed = true}, prefix + R"("text")"},
        {"12", {.fragmentsAllowed = true}, prefix + "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = decodeJSONDictionary(bytesOf(c.json), c.options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().errorDescription(), c.message);
        // The parser succeeded, so there is no inner error to wrap.
        EXPECT_EQ(result.error().wrappedError(), nullptr);
    }

    // The parser's own errors: malformed text, and a bare value without the option.
    for (std::string_view json : {"{\"a\": ", "", "12"}) {
        SCOPED_TRACE(json);
        auto result = decodeJSONDictionary(bytesOf(json));
        ASSERT_FALSE(result);
        auto decoding = result.error().underlyingAs<DecodingError>();
        ASSERT_TRUE(decoding);
        EXPECT_EQ(decoding->kind(), DecodingError::Kind::dataCorrupted);
    }
}

TEST(DataDecoding, PathExtensionLooksAtTheFirstByteOnly) {
    struct Case {
        Bytes data;
        std::optional<std::string> extension;
    };
    // A lone 0x47 is enough for "gif", and both 0x49 and 0x4D mean "tiff". The last two rows put a
    // known byte in second place, where it has no effect. Empty data has no first byte and gives
    // no extension.
    const Case cases[] = {
        {{}, std::nullopt},
        {{0x47, 0x49, 0x46}, "gif"},
        {{0x47}, "gif"},
        {{0x49, 0x49, 0x2A, 0x00}, "tiff"},
        {{0x4D, 0x4D}, "tiff"},
        {{0x89, 'P', 'N', 'G'}, "png"},
        {{0xFF, 0xD8, 0xFF}, "jpg"},
        {{0x25, 'P', 'D', 'F'}, std::nullopt},
        {{0x25, 0x89}, std::nullopt},
        {{0x00, 0x47}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Empty data has no front(), so -1 labels that case.
        SCOPED_TRACE(c.data.empty() ? -1 : c.data.front());
        EXPECT_EQ(pathExtension(c.data), c.extension);
    }
}

TEST(CaseInsensitiveRegularExpression, IgnoresCaseAndNothingElse) {
    auto expression = caseInsensitiveRegularExpression("^rgb\\((\\d+)\\)$");
    auto match = expression.firstMatch("RGB(12)");
    ASSERT_TRUE(match);
    // The match is given the searched text again to cut out group 1, the digits between the
    // parentheses.
    EXPECT_EQ(match->text("RGB(12)", 1), "12");
    // "^" and "$" still mean the ends of the whole text, not of each line.
    EXPECT_FALSE(expression.firstMatch("x\nrgb(1)"));
    // "." does not cross a line break.
    EXPECT_FALSE(caseInsensitiveRegularExpression("a.b").firstMatch("A\nB"));
}

TEST(CaseInsensitiveRegularExpressionDeathTest, InvalidPatternStopsTheProcess) {
    // The expected message is itself a pattern, so the parenthesis is escaped there. It ends after
    // the colon and leaves the reason open.
    EXPECT_DEATH(caseInsensitiveRegularExpression("(unclosed"), "Invalid regular expression \\(unclosed: ");
}

} // namespace
} // namespace kolvane
