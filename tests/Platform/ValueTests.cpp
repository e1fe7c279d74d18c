/*
 * Pins down the Value type: which numbers become integers, how values travel through JSON and
 * CBOR, and how they print. Most tests are tables run through a loop, with SCOPED_TRACE naming the
 * failing row. The CBOR tests build on one another: first the plain reader and writer, then the
 * strict writer with its depth and item limits, then containers carried as encoded bytes, and
 * finally the lazy reader, which is held against the plain one. Malformed input has to come back
 * as a dataCorrupted DecodingError whose underlying error holds the parser's message, which
 * corruptionDetail extracts for comparison.
 */
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/Value.hpp"
#include "support/FuzzRegression.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace kolvane {
namespace {

// 2^53 = 9007199254740992. Up to here a double holds each integer exactly; 2^53 + 1 has no double
// of its own.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// For texts known to be valid URLs: the parse result is dereferenced without a check.
URL url(std::string_view text) {
    return *URL::parse(text);
}

// Takes ints so that hex numbers and characters can be mixed in one list. The cast keeps the low
// eight bits, so a value outside 0 to 255 would wrap: 256 becomes 0.
Bytes bytes(std::initializer_list<int> values) {
    Bytes result;
    for (int value : values)
        result.push_back(static_cast<std::uint8_t>(value));
    return result;
}

// The detail of a corrupted-data error: the parser's own message.
std::string corruptionDetail(const ErrorPtr& error) {
    // An error of another class, another kind or without an underlying error gives an empty text.
    // A comparison with an expected detail then fails with a readable message instead of
    // dereferencing null.
    auto decoding = std::dynamic_pointer_cast<const DecodingError>(error);
    if (!decoding || decoding->kind() != DecodingError::Kind::dataCorrupted || !decoding->underlyingError()) return {};
    return decoding->underlyingError()->localizedDescription();
}

// Being integral is not enough. 9007199254740994.0 is a whole number but lies beyond 2^53, where a
// double may already be the rounded form of a neighbour, so it stays a double; 2^53 itself, with
// either sign, is still accepted. Negative zero becomes the integer 0.
TEST(Value, NumbersBecomeIntegersOnlyWhenIntegralAndExact) {
    struct Case {
        double number;
        bool integer;
    };
    const Case cases[] = {
        {0, true},
        {-0.0, true},
        {1.5, false},
        {9007199254740992.0, true},
        {-9007199254740992.0, true},
        {9007199254740994.0, false},
        {1e300, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::nan(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        auto value = Value::fromNumber(c.number);
        EXPECT_EQ(value.isInteger(), c.integer);
        EXPECT_TRUE(value.isNumber());
        // The cast below may run just for these rows: converting infinity, NaN or 1e300 to a
        // 64-bit integer is undefined behaviour.
        if (c.integer) {
            EXPECT_EQ(*value.asInteger(), static_cast<std::int64_t>(c.number));
        }
    }
}

TEST(Value, TypedReadsNeverConvertBetweenKinds) {
    EXPECT_FALSE(Value(true).isNumber());
    EXPECT_FALSE(Value(true).asInteger());
    EXPECT_FALSE(Value(1).asBool());
    EXPECT_FALSE(Value(1.5).asInteger());
    // Reading an integer as a double is allowed, while the reverse read of 1.5 above gives
    // nothing.
    EXPECT_EQ(Value(7).asDouble(), 7.0);
    EXPECT_EQ(Value("7").asString() ? *Value("7").asString() : "", "7");
    EXPECT_EQ(Value("7").asInteger(), std::nullopt);
    // The kind takes part in equality, so the integer 1 and the double 1.0 differ although their
    // numbers are equal.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(), Value(false));

    // A key that holds null gives a pointer to a null value, a missing key gives nullptr. Code
    // that tests the pointer alone would take a stored null for a real value. Asking a list for a
    // key also gives nullptr.
    Value map(ValueMap{{"present", Value()}});
    ASSERT_NE(map.find("present"), nullptr);
    EXPECT_TRUE(map.find("present")->isNull());
    EXPECT_EQ(map.find("absent"), nullptr);
    EXPECT_EQ(Value(ValueList{}).find("present"), nullptr);
}

// The spelling chooses the route. Plain digits stay integers up to 64 bits, and
// 9223372036854775808, one past the maximum, falls back to a double. With a fraction or exponent
// the text is rounded to a double first: 9007199254740993.0 becomes 2^53 and so an integer, while
// 9007199254740995e0 rounds to 9007199254740996, lies beyond 2^53 and stays a double. Of two equal
// keys in an object the last one wins.
TEST(Value, ParsesJSONKeepingKindsAndAbsence) {
    struct Case {
        std::string_view json;
        Value expected;
    };
    const Case cases[] = {
        {"1", Value(1)},
        {"-1", Value(-1)},
        {"1.0", Value(1)},
        {"1e3", Value(1000)},
        {"1.5", Value(1.5)},
        {"9007199254740992", Value(kTwo53)},
        {"-9007199254740992", Value(-kTwo53)},
        // Integers written as such stay exact as far as 64 bits reach; a double
        // would turn 2^53 + 1 into 2^53.
        {"9007199254740993", Value(std::int64_t{9007199254740993})},
        {"-9007199254740993", Value(std::int64_t{-9007199254740993})},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", Value(9223372036854775808.0)},
        {"18446744073709551616", Value(18446744073709551616.0)},
        // Written with a fraction or an exponent, a number is judged by its double.
        {"9007199254740993.0", Value(kTwo53)},
        {"9007199254740995e0", Value(9007199254740996.0)},
        {"true", Value(true)},
        {"false", Value(false)},
        {"null", Value()},
        {"\"h\\u00e9\"", Value("h\xc3\xa9")},
        {"[]", Value(ValueList{})},
        {"{}", Value(ValueMap{})},
        {R"({"a": null, "b": [1, "x", {"c": false}]})",
         Value(ValueMap{{"a", Value()}, {"b", ValueList{1, "x", ValueMap{{"c", false}}}}})},
        {R"({"a": 1, "a": 2})", Value(ValueMap{{"a", 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = Value::fromJSON(c.json);
        ASSERT_TRUE(value) << value.error()->debugDescription();
        EXPECT_EQ(*value, c.expected);
        EXPECT_EQ(value->kind(), c.expected.kind());
    }
}

TEST(Value, TheJSONTextOfAParsedValueReadsBackAsTheSameValue) {
    // Integers beyond 2^53 once became doubles of integral value, whose text
    // then read back as integers; now they stay integers, and only what 64 bits
    // cannot hold is a double, written so that it reads back as one.
    const auto text = test::fuzzRegressionInput("json", "integer-beyond-exact-range");
    // An empty text is itself malformed JSON, so without this check an empty input would show up
    // as a parse failure.
    ASSERT_FALSE(text.empty());
    auto value = Value::fromJSON(text);
    ASSERT_TRUE(value) << value.error()->debugDescription();
    // The exponent in the last number matters: it sends the text through the double route when it
    // is read back, where a value this large stays a double.
    EXPECT_EQ(value->toJSON(), R"([9007199254740993,-9007199254740993,{"n":1.8446744073709552e+19}])");
    for (bool pretty : {false, true}) {
        auto back = Value::fromJSON(value->toJSON(pretty));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *value);
    }
}

// 300 nested lists exceed the limit of 256 levels; exactly 256 are accepted at the end, which
// fixes the boundary from both sides. In "\xc3\x28" the first byte announces a two-byte character
// and the second can't continue it.
TEST(Value, RejectsMalformedJSONWithACorruptedDataError) {
    std::string deep = std::string(300, '[') + std::string(300, ']');
    // The views don't own their text. The last one points into the string above, which must stay
    // unchanged until the loop is done.
    const std::string_view cases[] = {"", "{", "[1,]", "{\"a\" 1}", "tru", "{\"a\":1} x", "'a'", "\"\xc3\x28\"", deep};
    for (auto text : cases) {
        SCOPED_TRACE(text);
        auto value = Value::fromJSON(text);
        ASSERT_FALSE(value);
        auto error = std::dynamic_pointer_cast<const DecodingError>(value.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error->contextDescription(), "The given data was not valid JSON.");
        EXPECT_TRUE(error->codingPath().empty());
        EXPECT_FALSE(corruptionDetail(error).empty());
    }
    EXPECT_NE(corruptionDetail(Value::fromJSON(deep).error()).find("nesting deeper than 256 levels"),
              std::string::npos);

    std::string allowed = std::string(256, '[') + std::string(256, ']');
    EXPECT_TRUE(Value::fromJSON(allowed));
}

TEST(Value, ANULByteAnywhereMakesTheTextMalformed) {
    // The parser took a NUL as the end of the text: what followed went unread
    // and the text passed as the value before it.
    const auto text = test::fuzzRegressionInput("json", "nul-after-the-value");
    // The exact size shows that the NUL and what follows it arrived whole; a text cut at the NUL
    // would be shorter.
    ASSERT_EQ(text.size(), 17u);
    // The lengths are given because a std::string made from a plain literal ends at the first NUL.
    // Counting it, ["a\0b"] has 7 bytes, and its NUL is at offset 3.
    const std::string cases[] = {text, std::string("2\0", 2), std::string("[\"a\0b\"]", 7), std::string(" \0", 2)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        auto value = Value::fromJSON(c);
        ASSERT_FALSE(value);
        auto error = std::dynamic_pointer_cast<const DecodingError>(value.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_NE(corruptionDetail(error).find("NUL byte at offset " + std::to_string(c.find('\0'))),
                  std::string::npos);
    }
}

// The error of a text that does not parse says where and why, never what the text
// held: it is logged, and the text may be a secret.
TEST(Value, AJSONErrorLeavesTheInputOut) {
    // The position is enough to find the fault. In the first row the x is character 23, right
    // after the closed text and a space; in the second the text ends after 20 characters, so the
    // error points to column 21, one past the end.
    struct Case {
        std::string_view json;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"password": "s3cr3t" x})", "[json.exception.parse_error.101] parse error at line 1, column 23: syntax "
                                        "error while parsing object - invalid literal"},
        {R"({"password": "s3cr3t)",
         "[json.exception.parse_error.101] parse error at line 1, column 21: syntax error while parsing value - "
         "invalid string: missing closing quote"},
        {"{\"password\": \"s3cr3t\xff\"}", "[json.exception.parse_error.101] parse error at line 1, column 21: syntax "
                                           "error while parsing value - invalid string: ill-formed UTF-8 byte"},
        {R"({"n": 1e99999, "password": "s3cr3t"})", "[json.exception.out_of_range.406] number overflow"},
        {R"([1, s3cr3t])", "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
                           "parsing value - invalid literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = Value::fromJSON(c.json);
        ASSERT_FALSE(value);
        EXPECT_EQ(corruptionDetail(value.error()), c.detail);
        // Both printed forms are searched, since either may embed the underlying message. The
        // second search covers the overflowing number, whose digits must stay out as well.
        for (const auto& text : {value.error()->description(), value.error()->debugDescription()}) {
            EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
            EXPECT_EQ(text.find("99999"), std::string::npos) << text;
        }
    }
}

// JSON has fewer kinds than Value, so some are written as the nearest thing: bytes as Base64, a
// URL as its text, infinity as null, and a byte that is not valid UTF-8 as the replacement
// character. Keys come out in sorted order, "a" before "b", though the map was given the other way
// round.
TEST(Value, WritesJSON) {
    Value value(ValueMap{
        {"b", ValueList{1, 1.5, true, Value()}},
        {"a", Bytes{'h', 'i', '!'}},
        {"c", url("file:///tmp/a%20b/")},
        {"d", "\xff"},
    });
    EXPECT_EQ(value.toJSON(), R"({"a":"aGkh","b":[1,1.5,true,null],"c":"file:///tmp/a%20b/","d":"�"})");
    EXPECT_EQ(Value(ValueMap{{"a", 1}}).toJSON(true), "{\n  \"a\": 1\n}");
    EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).toJSON(), "null");
    // Texts survive a round trip; bytes and URLs come back as their texts.
    auto back = Value::fromJSON(value.toJSON());
    ASSERT_TRUE(back);
    // Nothing in the JSON marks the text as bytes, so it returns as the string "aGkh".
    EXPECT_EQ(*back->find("a"), Value("aGkh"));
    EXPECT_EQ(*back->find("b"), *value.find("b"));
}

TEST(Value, CBORRoundTripsEveryKind) {
    const Value cases[] = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(23),
        Value(24),
        Value(255),
        Value(256),
        Value(65536),
        Value(std::int64_t{1} << 32),
        Value(kTwo53 + 1),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(-1),
        Value(-24),
        Value(-25),
        Value(1.5),
        Value(2.0),
        Value(-0.0),
        Value(1e300),
        Value(""),
        Value("h\xc3\xa9llo"),
        Value(Bytes{}),
        Value(Bytes{0, 1, 255}),
        Value(url("https://example.com/a?b=c#d")),
        Value(url("relative/path")),
        Value(ValueList{}),
        Value(ValueMap{}),
        Value(ValueMap{{"a", Value()}, {"b", ValueList{1, "x", ValueMap{{"c", Bytes{1}}}}}}),
        Value(ValueList(1000, Value("many"))),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.description());
        auto back = Value::fromCBOR(value.toCBOR());
        ASSERT_TRUE(back) << back.error()->debugDescription();
        EXPECT_EQ(*back, value);
        EXPECT_EQ(back->kind(), value.kind());
    }
    // NaN is unequal to itself and would fail the comparison in the loop, so it is checked apart
    // by its kind and std::isnan.
    auto nan = Value::fromCBOR(Value(std::nan("")).toCBOR());
    ASSERT_TRUE(nan && nan->isDouble());
    EXPECT_TRUE(std::isnan(*nan->asDouble()));
}

// A round trip would also pass if writer and reader shared the same mistake; fixed bytes rule that
// out. For example -1000 is stored as 999, which is 0x03e7 behind the head 0x39, and 1000000 is
// 0x000f4240 behind 0x1a.
TEST(Value, CBORWireFormIsStandard) {
    struct Case {
        Value value;
        Bytes cbor;
    };
    const Case cases[] = {
        {Value(ValueMap{{"a", 1}, {"b", ValueList{2, 3}}}),
         bytes({0xa2, 0x61, 'a', 0x01, 0x61, 'b', 0x82, 0x02, 0x03})},
        {Value(1000000), bytes({0x1a, 0x00, 0x0f, 0x42, 0x40})},
        {Value(-1000), bytes({0x39, 0x03, 0xe7})},
        {Value(1.5), bytes({0xfb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
        {Value(Bytes{1, 2}), bytes({0x42, 0x01, 0x02})},
        {Value(url("a:b")), bytes({0xd8, 0x20, 0x63, 'a', ':', 'b'})},
        {Value(), bytes({0xf6})},
        {Value(true), bytes({0xf5})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.toCBOR(), c.cbor);
    }
}

// The keys arrive as c, a, b and, inside, as y, x. The order is not kept: the result equals a map
// built in another order.
TEST(Value, ReadsCBORMapKeysInAnyOrder) {
    auto value = Value::fromCBOR(
        bytes({0xa3, 0x61, 'c', 0x01, 0x61, 'a', 0x02, 0x61, 'b', 0xa2, 0x61, 'y', 0x04, 0x61, 'x', 0x03}));
    ASSERT_TRUE(value) << value.error()->debugDescription();
    EXPECT_EQ(*value, Value(ValueMap{{"a", 2}, {"b", ValueMap{{"x", 3}, {"y", 4}}}, {"c", 1}}));
}

// Each half or single float has an exact double, so the results are compared without a tolerance.
// They stay doubles even where the number is whole, as with 1.0.
TEST(Value, ReadsShorterCBORFloatsAsDoubles) {
    struct Case {
        Bytes cbor;
        double expected;
    };
    const Case cases[] = {
        {bytes({0xf9, 0x3c, 0x00}), 1.0},
        {bytes({0xf9, 0xc4, 0x00}), -4.0},
        {bytes({0xf9, 0x00, 0x01}), 5.960464477539063e-8},
        {bytes({0xfa, 0x47, 0xc3, 0x50, 0x00}), 100000.0},
    };
    for (const auto& c : cases) {
        auto value = Value::fromCBOR(c.cbor);
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->isDouble());
        EXPECT_EQ(*value->asDouble(), c.expected);
    }
}

// The offset in a message is how far the reader had got. A list of 3 with 2 bytes left is refused
// at byte 1, right after its head, because an element takes at least one byte; no huge count gets
// as far as being allocated. A duplicate key is reported after its value has been read, so when
// that value is cut short the truncation is reported instead.
TEST(Value, RejectsHostileCBOR) {
    struct Case {
        std::string_view name;
        Bytes cbor;
        std::string_view detail;
    };
    // 300 heads of one-element lists around a single 0. The reader gives up after the 257th head;
    // the 256 levels at the end of the test still pass.
    Bytes deep(300, 0x81);
    deep.push_back(0x00);
    const Case cases[] = {
        {"empty", {}, "unexpected end of data at byte 0"},
        {"truncated text", bytes({0x63, 'a', 'b'}), "length beyond the end of data at byte 1"},
        {"truncated head", bytes({0x1b, 0x00, 0x01}), "unexpected end of data at byte 1"},
        {"huge byte string", bytes({0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}),
         "length beyond the end of data at byte 9"},
        {"huge list", bytes({0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         "length beyond the end of data at byte 9"},
        {"huge map", bytes({0xba, 0xff, 0xff, 0xff, 0xff, 0x60, 0x00}), "length beyond the end of data at byte 5"},
        {"list longer than the data", bytes({0x83, 0x01, 0x02}), "length beyond the end of data at byte 1"},
        {"map missing its last value", bytes({0xa1, 0x61, 'a'}), "unexpected end of data at byte 3"},
        {"nested value cut short", bytes({0x82, 0x01, 0x19, 0x01}), "unexpected end of data at byte 3"},
        {"indefinite list", bytes({0x9f, 0x01, 0xff}), "indefinite length at byte 1"},
        {"integer key", bytes({0xa1, 0x01, 0x02}), "map key is not a text at byte 1"},
        {"duplicate key", bytes({0xa2, 0x61, 'a', 0x01, 0x61, 'a', 0x02}), "duplicate map key at byte 7"},
        {"duplicate key after a smaller one", bytes({0xa3, 0x61, 'b', 0x01, 0x61, 'a', 0x02, 0x61, 'b', 0x03}),
         "duplicate map key at byte 10"},
        {"duplicate key with a value cut short", bytes({0xa2, 0x61, 'a', 0x01, 0x61, 'a', 0x19, 0x01}),
         "unexpected end of data at byte 7"},
        {"trailing bytes", bytes({0x01, 0x02}), "extra data at byte 1"},
        {"unknown tag", bytes({0xc1, 0x01}), "unsupported tag 1 at byte 1"},
        {"URL tag over a number", bytes({0xd8, 0x20, 0x01}), "expected a text at byte 3"},
        {"URL tag over an invalid URL", bytes({0xd8, 0x20, 0x63, 'a', ' ', 'b'}), "invalid URL at byte 6"},
        {"undefined", bytes({0xf7}), "unsupported simple value at byte 1"},
        {"reserved length", bytes({0x1c}), "reserved additional information at byte 1"},
        {"integer beyond 64-bit signed", bytes({0x1b, 0x80, 0, 0, 0, 0, 0, 0, 0}), "integer out of range at byte 9"},
        {"negative beyond 64-bit signed", bytes({0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0}), "integer out of range at byte 9"},
        {"text not UTF-8", bytes({0x62, 0xc3, 0x28}), "text is not UTF-8 at byte 3"},
        {"surrogate in text", bytes({0x63, 0xed, 0xa0, 0x80}), "text is not UTF-8 at byte 4"},
        {"deep nesting", deep, "nesting too deep at byte 257"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = Value::fromCBOR(c.cbor);
        ASSERT_FALSE(value);
        auto error = std::dynamic_pointer_cast<const DecodingError>(value.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->contextDescription(), "The given data was not valid CBOR.");
        EXPECT_EQ(corruptionDetail(error), c.detail);
    }
    Bytes allowed(256, 0x81);
    allowed.push_back(0x00);
    EXPECT_TRUE(Value::fromCBOR(allowed));
}

TEST(Value, SurvivesTruncatedAndRandomlyDamagedCBOR) {
    Value message(ValueMap{{"t", "call"},
                           {"seq", 42},
                           {"args", ValueMap{{"packageData", Bytes(40, 7)},
                                             {"url", url("file:///a/b/")},
                                             {"list", ValueList{1.5, Value(), true, -300}}}}});
    auto cbor = message.toCBOR();
    // The outer map's head promises three pairs, so no shorter prefix can be a complete document.
    // Size 0 is included.
    for (std::size_t size = 0; size < cbor.size(); ++size)
        EXPECT_FALSE(Value::fromCBOR(cbor.data(), size)) << "prefix of " << size << " bytes";

    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 20000; ++round) {
        auto damaged = cbor;
        // One to four bytes are overwritten, depending on the round. A byte may be hit twice or
        // get its old value back, so some rounds leave the message intact.
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        auto decoded = Value::fromCBOR(damaged);
        if (decoded) {
            // Whatever decodes must encode again (NaN payloads compare by their bytes).
            auto again = Value::fromCBOR(decoded->toCBOR());
            ASSERT_TRUE(again);
            EXPECT_EQ(again->toCBOR(), decoded->toCBOR());
        }
    }
}

// Lists inside lists, `levels` of them, around the innermost value.
Value nested(std::size_t levels, Value innermost = Value(1)) {
    Value value = std::move(innermost);
    for (std::size_t level = 0; level < levels; ++level)
        value = Value(ValueList{std::move(value)});
    return value;
}

TEST(Value, StrictCBORRefusesWhatTheReaderRefusesAndNothingElse) {
    // The last byte opens a three-byte UTF-8 character that never follows. The same byte is
    // allowed in a Bytes value, which the first row shows.
    const std::string invalid = "caf\xe9";
    struct Case {
        std::string name;
        Value value;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"every kind", Value(ValueMap{{"s", "caf\u00e9"}, {"b", Bytes{0xe9}}, {"u", url("file:///a/")}, {"n", 1.5}}),
         std::nullopt},
        {"a text", Value(invalid), "Cannot encode text that is not UTF-8"},
        {"a key", Value(ValueMap{{invalid, 1}}), "Cannot encode text that is not UTF-8"},
        {"a text deep inside", Value(ValueMap{{"a", ValueList{1, Value(ValueMap{{"b", Value(invalid)}})}}}),
         "Cannot encode text that is not UTF-8"},
        {"a lone surrogate", Value(std::string("\xed\xa0\x80")), "Cannot encode text that is not UTF-8"},
        {"the deepest the reader takes", nested(256), std::nullopt},
        {"one level more", nested(257), "Cannot encode a value nested deeper than 256 levels"},
        {"a map one level more", nested(256, Value(ValueMap{})), "Cannot encode a value nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto strict = c.value.toStrictCBOR();
        // The unchecked writer writes anything; the reader then decides.
        auto read = Value::fromCBOR(c.value.toCBOR());
        // Ties the two sides together: the strict writer must refuse exactly those values whose
        // unchecked bytes the reader rejects.
        EXPECT_EQ(read.has_value(), !c.refusal);
        if (c.refusal) {
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error()->localizedDescription(), *c.refusal);
        } else {
            ASSERT_TRUE(strict) << strict.error()->localizedDescription();
            // The strict writer adds checks, not another format, so accepted values give the same
            // bytes as toCBOR.
            EXPECT_EQ(*strict, c.value.toCBOR());
        }
    }
    // Writer and reader agree at any limit.
    for (std::size_t levels : {9u, 10u, 11u}) {
        SCOPED_TRACE(levels);
        // With a limit of 10, levels 9 and 10 pass and 11 fails; the limit itself is still
        // allowed.
        EXPECT_EQ(nested(levels).toStrictCBOR(10).has_value(), levels <= 10);
        EXPECT_EQ(Value::fromCBOR(nested(levels).toCBOR(), 10).has_value(), levels <= 10);
    }
}

// Every value and every map key counts one item against the budget; a list or
// map claims its elements at its head, so a hostile count is refused before
// anything of it is reserved or decoded.
TEST(Value, CBORItemBudgetIsTheSameForWriterAndReader) {
    // The list constructor with a count fills it with default values, which are nulls.
    const auto nulls = [](std::size_t count) { return Value(ValueList(count)); };
    struct Case {
        std::string name;
        Value value;
        // Items the value counts.
        std::size_t items;
    };
    // The nested row adds up as follows: the outer map 1, its two keys 2, the first list 1, the
    // number in it 1, the inner list 1, its two numbers 2, and the empty map 1, which makes 9.
    const std::vector<Case> cases = {
        {"a scalar", Value(7), 1},
        {"an empty list", Value(ValueList{}), 1},
        {"a list of nulls", nulls(9), 10},
        {"a map's keys count too", Value(ValueMap{{"a", 1}, {"b", Value()}}), 5},
        {"nested", Value(ValueMap{{"list", ValueList{1, ValueList{2, 3}}}, {"map", ValueMap{}}}), 9},
        {"a text and bytes are one item each", Value(ValueList{"long text", Bytes(100)}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cbor = c.value.toCBOR();
        // One below, exactly at and one above the count. For a single scalar the lowest limit is
        // 0, which must refuse even that.
        for (const std::size_t limit : {c.items - 1, c.items, c.items + 1}) {
            SCOPED_TRACE(limit);
            const bool fits = c.items <= limit;
            auto written = c.value.toStrictCBOR(Value::kMaximumDepth, limit);
            auto read = Value::fromCBOR(cbor, Value::kMaximumDepth, limit);
            // Both asserts guard the branches below, which dereference a value or an error
            // depending on the outcome.
            ASSERT_EQ(written.has_value(), fits);
            ASSERT_EQ(read.has_value(), fits);
            if (fits) {
                EXPECT_EQ(*written, cbor);
                EXPECT_EQ(*read, c.value);
            } else {
                EXPECT_EQ(written.error()->localizedDescription(),
                          "Cannot encode a value of more than " + std::to_string(limit) + " items");
                EXPECT_TRUE(corruptionDetail(read.error()).starts_with("more than " + std::to_string(limit) + " items"))
                    << corruptionDetail(read.error());
            }
        }
    }
}

// A list or map carried as its CBOR reads as the value it stands for and is
// written and counted as that value would be: the same bytes, and at every depth
// and item limit the same refusal.
TEST(Value, AnEncodedValueIsWrittenAndCountedAsTheValueItStandsFor) {
    struct Case {
        std::string name;
        Value value;
        std::size_t items;
        std::size_t depth;
    };
    const std::vector<Case> cases = {
        {"an empty list", Value(ValueList{}), 1, 1},
        {"an empty map", Value(ValueMap{}), 1, 1},
        {"a list of nulls", Value(ValueList(30)), 31, 1},
        {"a map's keys count too", Value(ValueMap{{"b", Value()}, {"a", 1}}), 5, 1},
        {"nested", Value(ValueMap{{"list", ValueList{1, ValueList{2, "three"}}}, {"map", ValueMap{}}}), 9, 3},
        {"deep", nested(6, Value(ValueMap{{"x", 1.5}})), 9, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value encoded = Value::fromEncoded({c.value.toCBOR(), c.value.kind(), c.items, c.depth});
        ASSERT_TRUE(encoded.asEncoded());
        EXPECT_EQ(encoded.kind(), c.value.kind());
        // Compared in both directions, since the encoded side may be on the left or on the right.
        EXPECT_EQ(encoded, c.value);
        EXPECT_EQ(c.value, encoded);
        EXPECT_EQ(encoded.description(), c.value.description());
        EXPECT_EQ(encoded.toJSON(), c.value.toJSON());
        EXPECT_NE(encoded, Value(ValueList{Value("other")}));
        // Inside a message, two levels down, as a frame's arguments are.
        const auto wrapped = [](const Value& inner) { return Value(ValueMap{{"args", ValueList{Value(), inner}}}); };
        const Value withEncoded = wrapped(encoded);
        const Value withValue = wrapped(c.value);
        EXPECT_EQ(withEncoded.toCBOR(), withValue.toCBOR());
        // The wrapper contributes two levels, the map and the list, and four items: the map, its
        // key, the list and the null beside the inner value.
        const std::size_t depthNeeded = 2 + c.depth;
        const std::size_t itemsNeeded = 4 + c.items;
        // Nine combinations around the exact need. A message passes if both limits suffice, so
        // either one being short by one is enough for a refusal.
        for (const std::size_t depth : {depthNeeded - 1, depthNeeded, depthNeeded + 1}) {
            for (const std::size_t items : {itemsNeeded - 1, itemsNeeded, itemsNeeded + 1}) {
                SCOPED_TRACE(std::to_string(depth) + " levels, " + std::to_string(items) + " items");
                auto fromEncoded = withEncoded.toStrictCBOR(depth, items);
                auto fromValue = withValue.toStrictCBOR(depth, items);
                ASSERT_EQ(fromEncoded.has_value(), depth >= depthNeeded && items >= itemsNeeded);
                ASSERT_EQ(fromValue.has_value(), fromEncoded.has_value());
                if (fromEncoded) {
                    EXPECT_EQ(*fromEncoded, *fromValue);
                } else if (depth >= depthNeeded || items >= itemsNeeded) {
                    // One limit at a time: both name the same one. (Past both, each names the one it meets first.)
                    EXPECT_EQ(fromEncoded.error()->localizedDescription(), fromValue.error()->localizedDescription());
                }
            }
        }
    }
}

// A change through the mutable reads makes an encoded value an ordinary one,
// and the change goes to the wire; copies made before keep what they had.
TEST(Value, AChangedEncodedValueIsWrittenWithItsChange) {
    const Value original(ValueMap{{"a", ValueList{1, 2}}});
    // Five items: the map, its key, the list and its two numbers; the map and the list make two
    // levels.
    Value changed = Value::fromEncoded({original.toCBOR(), Value::Kind::map, 5, 2});
    // Taken before the change, so it has to remain encoded and keep the old bytes while the first
    // value is modified.
    const Value copy = changed;
    changed.asMap()->insert_or_assign("b", Value(true));
    EXPECT_FALSE(changed.asEncoded());
    EXPECT_EQ(changed, Value(ValueMap{{"a", ValueList{1, 2}}, {"b", true}}));
    EXPECT_EQ(changed.toCBOR(), Value(ValueMap{{"a", ValueList{1, 2}}, {"b", true}}).toCBOR());
    ASSERT_TRUE(copy.asEncoded());
    EXPECT_EQ(copy.toCBOR(), original.toCBOR());
    Value list = Value::fromEncoded({Value(ValueList{1}).toCBOR(), Value::Kind::list, 2, 1});
    list.asList()->push_back(Value("two"));
    EXPECT_EQ(list.toCBOR(), Value(ValueList{1, "two"}).toCBOR());
}

// A container's children are charged as soon as its head is read. For the list inside a list, the
// outer head brings the count to 1 + 2 = 3, and the inner one would bring it to 6, above 5, so the
// reader stops at byte 3, just after that head. With a limit of 0 it stops before the first byte.
TEST(Value, CBORReaderRefusesTooManyItemsAtTheHeadThatClaimsThem) {
    struct Case {
        std::string_view name;
        Bytes cbor;
        std::size_t limit;
        std::string_view detail;
    };
    // A list of 60 million nulls, as sent: one byte each.
    Bytes nulls = bytes({0x9a, 0x03, 0x93, 0x87, 0x00});
    // The elements are really present, so the length check passes and the item budget is what
    // refuses the list.
    nulls.resize(nulls.size() + 60'000'000, 0xf6);
    const Case cases[] = {
        {"a list of 60 million nulls", nulls, 2'000'000, "more than 2000000 items at byte 5"},
        {"a map claims its keys and values", bytes({0xa2, 0x61, 'a', 0xf6, 0x61, 'b', 0xf6}), 4,
         "more than 4 items at byte 1"},
        {"a list inside a list", bytes({0x82, 0xf6, 0x83, 0xf6, 0xf6, 0xf6}), 5, "more than 5 items at byte 3"},
        {"the document itself", bytes({0xf6}), 0, "more than 0 items at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = Value::fromCBOR(c.cbor, Value::kMaximumDepth, c.limit);
        ASSERT_FALSE(value);
        EXPECT_EQ(corruptionDetail(value.error()), c.detail);
    }
}

// A CBOR reader that leaves large containers encoded (see Value::Laziness)
// must read every document as the plain reader does: the same value, or the
// same failure at the same byte.
void expectLazyReadsAsPlain(const Bytes& cbor, Value::Laziness laziness, std::size_t items = Value::kUnlimitedItems) {
    auto plain = Value::fromCBOR(cbor.data(), cbor.size(), Value::kMaximumDepth, items);
    auto lazy = Value::fromCBOR(cbor.data(), cbor.size(), Value::kMaximumDepth, items, laziness);
    ASSERT_EQ(lazy.has_value(), plain.has_value());
    if (!plain) {
        EXPECT_EQ(corruptionDetail(lazy.error()), corruptionDetail(plain.error()));
        return;
    }
    // Compared by their bytes and printed forms: a damaged document may hold a NaN, unequal to itself.
    EXPECT_EQ(lazy->toCBOR(), plain->toCBOR());
    EXPECT_EQ(lazy->description(), plain->description());
}

// The value at `key` of a map, read without changing it.
const Value& member(const Value& map, std::string_view key) {
    return *map.find(key);
}

// With depth 2 and a minimum of 100, the document is level 0, args level 1 and its members level
// 2. Both members are at the right level, but just the tree is large enough to stay encoded.
TEST(Value, LazyCBORKeepsLargeCanonicalContainersEncoded) {
    const Value rows(ValueList(40, Value(ValueMap{{"id", 7}, {"title", "A row of the list"}, {"x", 1.5}})));
    const Value tree(ValueMap{{"kind", "list"}, {"rows", rows}});
    const Value document(ValueMap{{"args", ValueMap{{"small", ValueList{1}}, {"tree", tree}}}, {"t", "call"}});
    const auto cbor = document.toCBOR();
    auto read = Value::fromCBOR(cbor.data(), cbor.size(), Value::kMaximumDepth, Value::kUnlimitedItems,
                                Value::Laziness{2, 100});
    ASSERT_TRUE(read) << read.error()->debugDescription();
    const Value& args = member(*read, "args");
    EXPECT_FALSE(args.asEncoded()) << "only the given depth stays encoded";
    EXPECT_FALSE(member(args, "small").asEncoded()) << "smaller than the minimum";
    const Value& encodedTree = member(args, "tree");
    const auto* encoded = encodedTree.asEncoded();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->cbor, tree.toCBOR());
    EXPECT_EQ(encoded->kind, Value::Kind::map);
    // The map, its 2 keys, the kind, the list and its 40 rows of 3 keys and 3 values.
    EXPECT_EQ(encoded->items, 1 + 2 + 1 + 1 + 40 * 7);
    // The tree's map, the list of rows and a row's map.
    EXPECT_EQ(encoded->depth, 3);
    EXPECT_EQ(*read, document);
    EXPECT_EQ(read->toCBOR(), cbor);
}

// Encoded bytes are written out again unchanged, so they may be kept just when toCBOR would have
// produced the same ones. Otherwise two equal values could have different bytes on the wire,
// depending on how they were read.
TEST(Value, LazyCBORDecodesWhatToCBORWouldWriteOtherwise) {
    // Each is a list at depth 1 of a map that is not byte for byte what toCBOR
    // writes: it reads as the same value, decoded.
    const auto inList = [](Bytes element) {
        Bytes cbor = bytes({0xa1, 0x61, 'a', 0x82, 0x01});
        cbor.insert(cbor.end(), element.begin(), element.end());
        return cbor;
    };
    struct Case {
        std::string_view name;
        Bytes cbor;
    };
    const Case cases[] = {
        {"keys out of order", inList(bytes({0xa2, 0x61, 'b', 0x01, 0x61, 'a', 0x02}))},
        {"a half float", inList(bytes({0xf9, 0x3c, 0x00}))},
        {"a single float", inList(bytes({0xfa, 0x3f, 0x80, 0x00, 0x00}))},
        {"a long head for a small number", inList(bytes({0x18, 0x05}))},
        {"a long head for a text", inList(bytes({0x78, 0x01, 'x'}))},
        {"a long head for a negative number", inList(bytes({0x38, 0x00}))},
        {"a long head for a list", inList(bytes({0x98, 0x01, 0x01}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = Value::fromCBOR(c.cbor.data(), c.cbor.size(), Value::kMaximumDepth, Value::kUnlimitedItems,
                                    Value::Laziness{1, 0});
        ASSERT_TRUE(read) << read.error()->debugDescription();
        EXPECT_FALSE(member(*read, "a").asEncoded());
        expectLazyReadsAsPlain(c.cbor, Value::Laziness{1, 0});
    }
    // Holds the same pairs as the first row of the table, now with the keys in order. It proves
    // that the rows above were decoded because of their bytes and not because of their size or
    // level.
    const auto canonical = inList(bytes({0xa2, 0x61, 'a', 0x02, 0x61, 'b', 0x01}));
    auto read = Value::fromCBOR(canonical.data(), canonical.size(), Value::kMaximumDepth, Value::kUnlimitedItems,
                                Value::Laziness{1, 0});
    ASSERT_TRUE(read);
    EXPECT_TRUE(member(*read, "a").asEncoded());
}

TEST(Value, LazyCBORFailsAsThePlainReaderDoes) {
    // Every fault of a hostile document, once at the top and once inside a
    // container that would stay encoded.
    Bytes deep(300, 0x81);
    deep.push_back(0x00);
    // One row combines two things: its keys a, c, b are out of order, which already rules out
    // keeping the bytes, and the last value is not UTF-8. The lazy reader must still report the
    // bad text at the byte where the plain one does.
    const std::vector<Bytes> faults = {
        {},
        bytes({0x63, 'a', 'b'}),
        bytes({0x1b, 0x00, 0x01}),
        bytes({0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}),
        bytes({0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
        bytes({0xba, 0xff, 0xff, 0xff, 0xff, 0x60, 0x00}),
        bytes({0x83, 0x01, 0x02}),
        bytes({0xa1, 0x61, 'a'}),
        bytes({0x82, 0x01, 0x19, 0x01}),
        bytes({0x9f, 0x01, 0xff}),
        bytes({0xa1, 0x01, 0x02}),
        bytes({0xa2, 0x61, 'a', 0x01, 0x61, 'a', 0x02}),
        bytes({0xa3, 0x61, 'b', 0x01, 0x61, 'a', 0x02, 0x61, 'b', 0x03}),
        bytes({0xa3, 0x61, 'a', 0x01, 0x61, 'c', 0x02, 0x61, 'b', 0x62, 0xc3, 0x28}),
        bytes({0xa2, 0x61, 'a', 0x01, 0x61, 'a', 0x19, 0x01}),
        bytes({0xc1, 0x01}),
        bytes({0xd8, 0x20, 0x01}),
        bytes({0xd8, 0x20, 0x63, 'a', ' ', 'b'}),
        bytes({0xf7}),
        bytes({0x1c}),
        bytes({0x1b, 0x80, 0, 0, 0, 0, 0, 0, 0}),
        bytes({0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0}),
        bytes({0x62, 0xc3, 0x28}),
        bytes({0x63, 0xed, 0xa0, 0x80}),
        deep,
    };
    for (std::size_t index = 0; index < faults.size(); ++index) {
        SCOPED_TRACE("fault " + std::to_string(index));
        // The first prefix makes the fault the one element of a root list; the second puts it
        // beside a null in a list under the key "k".
        for (const Bytes& prefix : {bytes({0x81}), bytes({0xa1, 0x61, 'k', 0x82, 0xf6})}) {
            Bytes cbor = prefix;
            cbor.insert(cbor.end(), faults[index].begin(), faults[index].end());
            for (std::size_t depth : {0, 1, 2})
                expectLazyReadsAsPlain(cbor, Value::Laziness{depth, 0});
        }
    }
    // The item budget counts the same whether a container is checked or decoded.
    const auto rows = Value(ValueMap{{"rows", ValueList(10, Value(ValueMap{{"a", 1}, {"b", ValueList{2, 3}}}))}});
    const auto cbor = rows.toCBOR();
    for (std::size_t items = 0; items < 80; ++items) {
        SCOPED_TRACE(std::to_string(items) + " items");
        expectLazyReadsAsPlain(cbor, Value::Laziness{1, 0}, items);
        expectLazyReadsAsPlain(cbor, Value::Laziness{2, 0}, items);
    }
}

TEST(Value, LazyCBORSurvivesTruncatedAndDamagedDocuments) {
    const Value message(
        ValueMap{{"t", "call"},
                 {"args", ValueMap{{"tree", ValueMap{{"b", ValueList{1.5, Value(), true, -300, url("file:///a/")}},
                                                     {"a", ValueMap{{"x", "text"}, {"y", Bytes(5, 1)}}}}}}}});
    const auto cbor = message.toCBOR();
    // The bound is inclusive: the last round reads the complete document, which must succeed in
    // both readers, while the shorter ones must fail alike.
    for (std::size_t size = 0; size <= cbor.size(); ++size) {
        SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
        expectLazyReadsAsPlain(Bytes(cbor.begin(), cbor.begin() + static_cast<std::ptrdiff_t>(size)),
                               Value::Laziness{2, 0});
    }
    std::mt19937 random(4321);
    for (int round = 0; round < 5000; ++round) {
        auto damaged = cbor;
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        SCOPED_TRACE("round " + std::to_string(round));
        // Even rounds run with a budget of 20, exactly what the intact message counts. Damage that
        // adds even one item then crosses the limit, and both readers must refuse at the same
        // byte.
        for (std::size_t depth : {1, 2, 3})
            expectLazyReadsAsPlain(damaged, Value::Laziness{depth, 0}, round % 2 ? Value::kUnlimitedItems : 20);
        // Stops after the first mismatch; otherwise thousands of further rounds could bury it in
        // output.
        if (HasFatalFailure()) return;
    }
}

// The printed form keeps kinds apart where it can: 2.0 retains its fraction so it can't be taken
// for the integer 2, texts are quoted while URLs are not, and an empty map prints [:] beside []
// for a list. Bytes show their count alone. Keys are ordered by their bytes, which puts "B" (0x42)
// before "a" (0x61) and the accented letter (0xc3) last. Quotes, backslashes and control
// characters are escaped in keys and values alike.
TEST(Value, PrintsItsDescription) {
    struct Case {
        Value value;
        std::string_view printed;
    };
    const Case cases[] = {
        {Value(ValueMap{}), "[:]"},
        {Value(ValueList{}), "[]"},
        {Value(ValueMap{{"key", "text"}, {"n", 1}, {"list", ValueList{"a"}}}),
         R"(["key": "text", "list": ["a"], "n": 1])"},
        {Value(ValueMap{{"b", 1}, {"B", 2}, {"a", 3}, {"\xc3\xa9", 4}}),
         "[\"B\": 2, \"a\": 3, \"b\": 1, \"\xc3\xa9\": 4]"},
        {Value(ValueList{"a", 1, ValueMap{{"x", ValueMap{}}}}), R"(["a", 1, ["x": [:]]])"},
        {Value(1.5), "1.5"},
        {Value(0.1), "0.1"},
        {Value(2.0), "2.0"},
        {Value(1e300), "1e+300"},
        {Value(-kTwo53), "-9007199254740992"},
        {Value(std::nan("")), "nan"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(), "nil"},
        {Value(ValueMap{{"a", Value()}}), R"(["a": nil])"},
        {Value(Bytes{1, 2, 3}), "3 bytes"},
        {Value(url("file:///a/b/")), "file:///a/b/"},
        {Value("a\"b\\c\nd\te\x01"), R"("a\"b\\c\nd\te\u{1}")"},
        {Value(ValueMap{{"k\"", "v"}}), R"(["k\"": "v"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(c.value.description(), c.printed);
    }
}

} // namespace
} // namespace kolvane
