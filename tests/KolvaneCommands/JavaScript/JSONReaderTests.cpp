/*
 * Compares the JSON reader used for source maps with the general one, Value::fromJSON. Each text
 * goes through both: they must agree on whether it is valid, and then on the value or on the kind
 * of error. A last test checks the position that an error names.
 */
#include "KolvaneCommands/JavaScript/SourceMap/JSONReader.hpp"
#include "Platform/Foundation/DecodingError.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// The fast reader must accept and give exactly what the general reader does.
TEST(JSONReaderTest, AgreesWithTheGeneralReader) {
    // The table gives no expected values, because the general reader's result is the expectation.
    // It covers numbers around 2^53 and 2^64, where a double or a 64-bit integer stops being
    // exact, broken escapes and UTF-8, and nesting on both sides of a limit: 256 arrays are read,
    // 257 are refused.
    const std::vector<std::string> texts = {
        R"({"version": 3, "sources": ["a.ts", "b/c.ts"], "names": [], "mappings": "AAAA;CAAC"})",
        " \t\r\n[1, -0, 1.0, 1e3, 1.5, -2.25e-3, 9007199254740992, 9007199254740993] ",
        "[-9007199254740993, 18446744073709551615, 18446744073709551616, 1e2, 9007199254740993.0]",
        "[123456789012345678901234567890123456789012345678901234567890]",
        "[1e-400]",
        "[1e400]",
        "[-1e400]",
        R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "", "\u0000"])",
        R"({"a": 1, "a": 2, "b": {"c": [true, false, null, {}]}, "": []})",
        std::string(256, '[') + std::string(256, ']'),
        "\"text\"",
        "null",
        // Refused by both.
        "",
        " ",
        "[1,]",
        "{\"a\":1,}",
        "{a: 1}",
        "[01]",
        "[-]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[1e]",
        "tru",
        "nul",
        "[\"open",
        "[1] x",
        "[\"\\ud800\"]",
        "[\"\\udc00\"]",
        "[\"\\ud800\\u0041\"]",
        "[\"\\x41\"]",
        "[\"\\u12G4\"]",
        "[\"a\tb\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "[\"\xE2\x82\"]",
        "[\"\x80\"]",
        "{\"a\" 1}",
        "{\"a\": 1 \"b\": 2}",
        "[1 2]",
        std::string(257, '[') + std::string(257, ']'),
    };
    for (const auto& text : texts) {
        auto general = Value::fromJSON(text);
        auto fast = JSONReader::read(text);
        ASSERT_EQ(fast.has_value(), general.has_value()) << text;
        if (fast) {
            EXPECT_EQ(*fast, *general) << text;
            // A text that was read has no error to look at, so the checks below are for refused
            // ones.
            continue;
        }
        // The cast must succeed because callers receive the error through a general base type.
        auto decoding = std::dynamic_pointer_cast<const DecodingError>(fast.error());
        ASSERT_TRUE(decoding) << text;
        EXPECT_EQ(decoding->kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(decoding->contextDescription(), DecodingText::invalidJSON);
    }
}

TEST(JSONReaderTest, NamesWhereTheTextBroke) {
    auto result = JSONReader::read("[1, 2,, 3]");
    ASSERT_FALSE(result);
    auto decoding = std::dynamic_pointer_cast<const DecodingError>(result.error());
    ASSERT_TRUE(decoding && decoding->underlyingError());
    // Bytes count from 0: in "[1, 2,, 3]" the first comma after the 2 is byte 5, and the second,
    // where a value should start, is byte 6.
    EXPECT_EQ(decoding->underlyingError()->localizedDescription(), "invalid value at byte 6");
}

} // namespace
} // namespace kolvane
