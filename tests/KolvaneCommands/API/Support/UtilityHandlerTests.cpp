/*
 * Checks the identifier and Base64 methods that commands reach under "utils", mostly through the
 * handler and in a few places by calling CommandAPI directly. A handler answer has two layers, an
 * error or a success and inside the success an optional value, so tests check both before they
 * read the value. Identifiers from several answers are gathered in one set per test, which exposes
 * repeats across calls. The failure tables separate input that is absent or of the wrong type
 * ("Missing") from input that is read but refused ("Invalid").
 */
#include "../App/AppHandlerTest.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace kolvane::test {
namespace {

class UtilityHandlers : public AppHandlerTest {
  protected:
    Answer utils(std::string_view method, ValueMap arguments = {}) {
        return send("utils", method, std::move(arguments));
    }

    // Every answer's identifiers, to check that none repeats.
    void collect(const Value& value) {
        // A text must survive parsing and printing unchanged, and insert reports false for one
        // already in the set. Lists are walked item by item. Other values are passed over
        // silently, so the caller also has to check how many identifiers were gathered.
        if (const auto* text = value.asString()) {
            EXPECT_TRUE(UUID::parse(*text) && UUID::parse(*text)->uuidString() == *text) << *text;
            EXPECT_TRUE(seen.insert(*text).second) << "repeated " << *text;
        }
        if (const auto* list = value.asList())
            for (const auto& item : *list)
                collect(item);
    }

    std::set<std::string> seen;
};

TEST_F(UtilityHandlers, UUIDsAreNewUpperCaseIdentifiersAndCountPlusOneOfThem) {
    for (int i = 0; i < 3; ++i) {
        auto answer = utils("uuid", {{"ignored", Value(1)}});
        ASSERT_TRUE(answer && *answer);
        collect(**answer);
    }
    // The answer holds one identifier more than asked for: 0 gives 1, 2 gives 3, and the largest
    // count allowed gives 10,001.
    const std::pair<std::int64_t, std::size_t> counts[] = {{0, 1}, {2, 3}, {CommandAPI::kMaxUUIDCount, 10'001}};
    for (const auto& [count, expected] : counts) {
        SCOPED_TRACE(count);
        auto answer = utils("uuids", {{"count", Value(count)}});
        ASSERT_TRUE(answer && *answer) << description(answer);
        ASSERT_TRUE((*answer)->asList());
        EXPECT_EQ((*answer)->asList()->size(), expected);
        collect(**answer);
    }
    // 10,008 in all, across single and list answers. An item that was no text would leave the set
    // short.
    EXPECT_EQ(seen.size(), 3u + 1 + 3 + 10'001);
    auto plain = CommandAPI::uuids(1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 2u);
}

TEST_F(UtilityHandlers, UUIDCountsOutsideTheLimitOrNoIntegerFail) {
    struct Case {
        std::optional<Value> count;
        const char* message;
    };
    // Texts, fractions and booleans are not converted and count as missing; an integer out of
    // range is named in the message. The largest 64-bit value has no room for the extra
    // identifier, so the range has to be checked before one is added.
    const Case cases[] = {
        {std::nullopt, "Missing count"},
        {Value("3"), "Missing count"},
        {Value(2.5), "Missing count"},
        {Value(true), "Missing count"},
        {Value(-1), "Invalid count: -1 (must be from 0 to 10000)"},
        {Value(std::numeric_limits<std::int64_t>::min()),
         "Invalid count: -9223372036854775808 (must be from 0 to 10000)"},
        {Value(10'001), "Invalid count: 10001 (must be from 0 to 10000)"},
        {Value(std::numeric_limits<std::int64_t>::max()),
         "Invalid count: 9223372036854775807 (must be from 0 to 10000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ValueMap arguments;
        if (c.count) arguments.emplace("count", *c.count);
        auto answer = utils("uuids", arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
    }
}

TEST_F(UtilityHandlers, Base64EncodesAndDecodesUTF8Text) {
    struct Case {
        std::string text;
        std::string base64;
    };
    // One, two and three bytes cover both padding lengths and none. The last text has 17 bytes in
    // UTF-8, which gives six groups, the last with one padding character.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"héllo wörld ✓", "aMOpbGxvIHfDtnJsZCDinJM="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(utils("base64Encode", {{"input", Value(c.text)}})), printed(some(Value(c.base64))));
        EXPECT_EQ(printed(utils("base64Decode", {{"input", Value(c.base64)}})), printed(some(Value(c.text))));
    }
    // One line, however long.
    auto longText = utils("base64Encode", {{"input", Value(std::string(1000, 'x'))}});
    ASSERT_TRUE(longText && *longText);
    EXPECT_EQ((*longText)->asString()->find_first_of("\r\n"), std::string::npos);
    // 1000 bytes make 333 full groups of three and one byte over, so 334 groups of four
    // characters: 1336.
    EXPECT_EQ((*longText)->asString()->size(), 1336u);
}

TEST_F(UtilityHandlers, DecodingSkipsCharactersOutsideTheAlphabet) {
    // Without the stray characters each input is aMOpbGxv, two whole groups that decode to the six
    // bytes of "héllo". Groups are therefore counted after skipping, not before.
    const char* inputs[] = {"aMOp\nbGxv", " aMOp bGxv ", "aM\r\nOp*bG.xv", "\taMOpbGxv!"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_EQ(printed(utils("base64Decode", {{"input", Value(input)}})), printed(some(Value("héllo"))));
    }
}

TEST_F(UtilityHandlers, InputThatIsMissingNoBase64OrNoUTF8Fails) {
    struct Case {
        const char* method;
        std::optional<Value> input;
        const char* message;
    };
    // Decoding can fail in the Base64 form or later, when the decoded bytes are not UTF-8: "7aCA"
    // is well formed but gives ED A0 80. Encoding checks its input for UTF-8 too.
    const Case cases[] = {
        {"base64Encode", std::nullopt, "Missing input"},
        {"base64Encode", Value(12), "Missing input"},
        {"base64Decode", std::nullopt, "Missing input"},
        {"base64Decode", Value(ValueList{}), "Missing input"},
        {"base64Decode", Value("abc"), "Invalid input"},  // not a whole group
        {"base64Decode", Value("Zg=a"), "Invalid input"}, // padding inside
        {"base64Decode", Value("/w=="), "Invalid input"}, // the byte 0xFF is no UTF-8
        {"base64Decode", Value("wMA="), "Invalid input"}, // an overlong form
        {"base64Decode", Value("7aCA"), "Invalid input"}, // a surrogate
        {"base64Encode", Value(std::string("a\xff")), "Invalid input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.input ? c.input->description() : "none"));
        ValueMap arguments;
        if (c.input) arguments.emplace("input", *c.input);
        auto answer = utils(c.method, arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
    }
    // The direct functions give no value where the handler answers "Invalid input". A lone C3 byte
    // starts a two-byte character that never ends.
    EXPECT_EQ(CommandAPI::base64Decode("/w=="), std::nullopt);
    EXPECT_EQ(CommandAPI::base64Encode(std::string("\xc3")), std::nullopt);
}

} // namespace
} // namespace kolvane::test
