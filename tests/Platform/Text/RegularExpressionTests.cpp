/*
 * Exercises pattern compilation, searching, capture groups, template replacement and error
 * reporting of a regular-expression wrapper built on ICU. Tests that expect a valid pattern get
 * their object from compile, while the bad-pattern test calls make itself to inspect the error. A
 * match reports positions as ranges into the subject, so the same subject string is passed again
 * to read a match's text. Most behavior is laid out in tables whose rows run through one loop.
 */
#include "Platform/Text/ICUError.hpp"
#include "Platform/Text/RegularExpression.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane {
namespace {

using Range = RegularExpression::Range;

// For patterns that are expected to compile. ADD_FAILURE is used because the fatal ASSERT macros
// only work in functions returning void, and the error's description names the pattern and the
// reason.
RegularExpression compile(std::string_view pattern, RegularExpression::Options options = RegularExpression::Options()) {
    auto made = RegularExpression::make(pattern, options);
    if (!made) ADD_FAILURE() << made.error()->localizedDescription();
    return std::move(*made);
}

// Copies each whole match into an owned string, so that expected lists can be compared by value.
// Group 0 takes part in every match, which is why the optional text can be dereferenced.
std::vector<std::string> matchedTexts(const RegularExpression& expression, std::string_view text) {
    std::vector<std::string> result;
    for (const auto& match : expression.matches(text))
        result.emplace_back(*match.text(text));
    return result;
}

TEST(RegularExpression, BadPatternsReportWhatAndWhere) {
    struct Case {
        std::string_view pattern;
        std::string_view message;
        std::string_view statusName;
    };
    const Case cases[] = {
        {"(a", "Invalid regular expression \"(a\": mismatched parentheses at offset 2", "U_REGEX_MISMATCHED_PAREN"},
        {"a)", "Invalid regular expression \"a)\": mismatched parentheses at offset 2", "U_REGEX_MISMATCHED_PAREN"},
        {"[ab", "Invalid regular expression \"[ab\": missing closing bracket at offset 3",
         "U_REGEX_MISSING_CLOSE_BRACKET"},
        {"[z-a]", "Invalid regular expression \"[z-a]\": invalid range in a set at offset 4", "U_REGEX_INVALID_RANGE"},
        {"*a", "Invalid regular expression \"*a\": syntax error at offset 1", "U_REGEX_RULE_SYNTAX"},
        {"a{3,1}", "Invalid regular expression \"a{3,1}\": interval maximum less than its minimum at offset 6",
         "U_REGEX_MAX_LT_MIN"},
        {"(a)\\2", "Invalid regular expression \"(a)\\2\": back reference to a group that does not exist at offset 5",
         "U_REGEX_INVALID_BACK_REF"},
        {"(?<1x>a)", "Invalid regular expression \"(?<1x>a)\": syntax error at offset 4", "U_REGEX_RULE_SYNTAX"},
        {"(?<a>x)(?<a>y)", "Invalid regular expression \"(?<a>x)(?<a>y)\": invalid capture group name at offset 12",
         "U_REGEX_INVALID_CAPTURE_GROUP_NAME"},
        {"\\p{Nonsense}", "Invalid regular expression \"\\p{Nonsense}\": unknown Unicode property at offset 12",
         "U_REGEX_PROPERTY_SYNTAX"},
        {"x\n(", "Invalid regular expression \"x\n(\": mismatched parentheses at line 2, offset 1",
         "U_REGEX_MISMATCHED_PAREN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto made = RegularExpression::make(c.pattern);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error()->localizedDescription(), c.message);
        // The status name is read through ICUError, so the error must really be of that type; the
        // debug description is the localized one with this name in parentheses.
        auto icu = std::dynamic_pointer_cast<const ICUError>(made.error());
        ASSERT_TRUE(icu);
        EXPECT_EQ(icu->statusName(), c.statusName);
        EXPECT_EQ(icu->debugDescription(), std::string(c.message) + " (" + std::string(c.statusName) + ")");
    }
}

TEST(RegularExpression, NamedGroups) {
    // The last alternative only looks like a named group: its parenthesis is escaped and made
    // optional by the question mark, so it matches the literal text "<fake>" and adds neither a
    // name nor a number.
    auto expression = compile(R"((?<year>\d{4})-(?<month>\d\d)(?:-(?<day>\d\d))?|\(?<fake>)");
    EXPECT_EQ(expression.numberOfCaptureGroups(), 3u);
    EXPECT_EQ(expression.groupNames(), (std::vector<std::string>{"year", "month", "day"}));
    EXPECT_EQ(expression.groupNumber("month"), 2u);
    EXPECT_FALSE(expression.groupNumber("fake"));
    EXPECT_FALSE(expression.groupNumber("Year"));

    // Ranges are offset and length. The first date starts at 3 and has 7 bytes; the second starts
    // at 15, so its day lies 8 bytes further on, at 23.
    const std::string_view text = "on 2024-03 and 2025-12-31";
    auto found = expression.matches(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text(text, "year"), "2024");
    EXPECT_EQ(found[0].text(text, "month"), "03");
    EXPECT_FALSE(found[0].range("day")) << "a group that took no part has no range";
    EXPECT_EQ(found[0].range(), (Range{3, 7}));
    EXPECT_EQ(found[1].text(text, "day"), "31");
    EXPECT_EQ(found[1].range("day"), (Range{23, 2}));
    // Access by number and by name must agree. A number above the group count or an unknown name
    // yields no range instead of an error.
    EXPECT_EQ(found[1].range(3), found[1].range("day"));
    EXPECT_FALSE(found[1].range(4));
    EXPECT_FALSE(found[1].range("nope"));
}

TEST(RegularExpression, RangesAreUTF8ByteOffsetsWithUTF16OnRequest) {
    auto expression = compile("b+");
    // The bytes before "bb" are 4 + 2 = 6, but the UTF-16 units are 2 + 1 = 3. The last b follows
    // two more 4-byte scalars, so it sits at byte 6 + 2 + 8 = 16 and at unit 3 + 2 + 4 = 9.
    const std::string_view text = "\U0001F600\u00e9bb\U0001F44D\U0001F3FDb";
    auto found = expression.matches(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].range(), (Range{6, 2}));
    EXPECT_EQ(found[0].utf16Range(text), (Range{3, 2}));
    EXPECT_EQ(found[1].range(), (Range{16, 1}));
    EXPECT_EQ(found[1].utf16Range(text), (Range{9, 1}));
    EXPECT_EQ(matchedTexts(expression, text), (std::vector<std::string>{"bb", "b"}));
}

TEST(RegularExpression, MatchesAndOptions) {
    struct Case {
        std::string_view pattern;
        RegularExpression::Options options;
        std::string_view text;
        std::vector<std::string> matches;
    };
    // Empty matches count: "x*" finds one at each of the offsets 0, 1 and 2 of "ab", and the
    // search must step forward after each to finish.
    const Case cases[] = {
        {"a", {}, "", {}},
        {"x*", {}, "ab", {"", "", ""}},
        {"\\w+", {}, "d\u00e9j\u00e0 vu", {"d\u00e9j\u00e0", "vu"}},
        // Case-insensitive matching uses full case folding: "ß" matches "SS".
        {"stra\u00dfe", {.caseInsensitive = true}, "STRASSE Stra\u00dfe strase", {"STRASSE", "Stra\u00dfe"}},
        {"stra\u00dfe", {}, "STRASSE Stra\u00dfe", {}},
        {"^\\w", {}, "ab\ncd", {"a"}},
        {"^\\w", {.anchorsMatchLines = true}, "ab\ncd", {"a", "c"}},
        {"a.b", {}, "a\nb", {}},
        {"a.b", {.dotMatchesLineSeparators = true}, "a\nb", {"a\nb"}},
        {"a+b", {.ignoreMetacharacters = true}, "aab a+b", {"a+b"}},
        {"a b # comment", {.allowCommentsAndWhitespace = true}, "ab a b", {"ab"}},
        {"\\X", {}, "e\u0301\U0001F44D\U0001F3FD", {"e\u0301", "\U0001F44D\U0001F3FD"}},
        {"\\p{Emoji_Presentation}", {}, "a\U0001F600b", {"\U0001F600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto expression = compile(c.pattern, c.options);
        EXPECT_EQ(matchedTexts(expression, c.text), c.matches);
        // Counting has to agree with collecting, empty matches included.
        EXPECT_EQ(expression.numberOfMatches(c.text), c.matches.size());
    }
}

TEST(RegularExpression, FirstMatchFromAnOffset) {
    auto expression = compile("\\d+");
    // The offset is a byte position where the search starts, not a match index. Offset 5 lies
    // inside "22", so the match found is just its second digit. An offset at the end or beyond it
    // gives no match.
    const std::string_view text = "a1 b22 c333";
    EXPECT_EQ(expression.firstMatch(text)->text(text), "1");
    EXPECT_EQ(expression.firstMatch(text, 2)->text(text), "22");
    EXPECT_EQ(expression.firstMatch(text, 5)->text(text), "2");
    EXPECT_FALSE(expression.firstMatch(text, text.size()));
    EXPECT_FALSE(expression.firstMatch(text, text.size() + 1));
    EXPECT_FALSE(expression.firstMatch("none"));
}

TEST(RegularExpression, ReplacementTemplates) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        std::string_view replacementTemplate;
        std::string_view result;
    };
    // A group number takes further digits only while such a group exists, so "$12" with one group
    // is group 1 followed by a literal 2. An unknown name stays as written, whereas an unknown
    // number or a group that took no part becomes empty. A dollar sign that starts no reference is
    // literal, so "$$1" gives "$a", and a backslash makes the next character literal, even a
    // multi-byte one.
    const Case cases[] = {
        {"<[^>]+>", "<b>bold</b> text", "", "bold text"},
        {"(\\w+)@(\\w+)", "me@host you@there", "$2 at $1", "host at me there at you"},
        {"(?<user>\\w+)@(?<host>\\w+)", "me@host", "${host}/${user}", "host/me"},
        {"(a)", "a", "${nope}", "${nope}"},
        {"(a)", "a", "\\$1 costs $$1 \\\\", "$1 costs $a \\"},
        {"(a)", "a", "$12", "a2"},
        {"(a)(b)?", "a", "[$2]", "[]"},
        {"(a)", "a", "$9", ""},
        {"x", "x", "\\\u00e9!", "\u00e9!"},
        {"\\d", "a1b2", "<$0>", "a<1>b<2>"},
        {"z", "abc", "!", "abc"},
        {"", "ab", "-", "-a-b-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.replacementTemplate));
        EXPECT_EQ(compile(c.pattern).replacingMatches(c.text, c.replacementTemplate), c.result);
    }
}

TEST(RegularExpression, EscapingMakesLiteralPatternsAndTemplates) {
    const std::string_view literal = "a.b*c (d) [e] {f} $g ^h | \\i ?+ #j-k\tl";
    // Free-spacing mode ignores bare whitespace and treats # as the start of a comment, so this
    // option proves that the spaces, the tab and the # are escaped along with the operators.
    auto expression = compile(RegularExpression::escapedPattern(literal), {.allowCommentsAndWhitespace = true});
    const std::string text = "x" + std::string(literal) + "y";
    auto found = expression.firstMatch(text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(text), literal);
    EXPECT_EQ(compile("b").replacingMatches("abc", RegularExpression::escapedTemplate("$0\\n")), "a$0\\nc");
}

// Matching must keep no state in the shared expression that one thread could disturb for another.
// Threads only count wrong results; the check waits until all of them have joined.
TEST(RegularExpression, OneObjectServesManyThreads) {
    auto expression = compile("(?<word>[a-z]+)");
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (expression.numberOfMatches("one two three 4") != 3) ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace kolvane
