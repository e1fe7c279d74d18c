/*
 * Checks the string helpers by running text through them and comparing what comes back: path
 * rewriting, prefixes, trimming, encodings, slugs, ranges, regular expressions and emoji. Nearly
 * all tests are tables, where a local Case pairs an input with its expected results and one loop
 * feeds each row to the functions under test. SCOPED_TRACE attaches the row to a failure, since
 * every row fails on the same source line. Many rows turn on one idea: text is compared and cut by
 * user-perceived characters, which may span several code points and bytes. Only the path tests
 * depend on the surroundings, through the home folder and a temporary directory.
 */
#include "KolvaneKit/Extensions/String+Additions.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kolvane {
namespace {

// Expected paths are built from this value, so the tables hold for any home folder given without a
// trailing slash.
std::string home() {
    return test::testHome().string();
}

TEST(StringPaths, ExpandTilde) {
    const auto h = home();
    struct Case {
        std::string text;
        std::string expanded;
    };
    const Case cases[] = {
        {"~", h},
        {"~/Documents", h + "/Documents"},
        {"file://~/Documents", "file://" + h + "/Documents"},
        {"~alice/x", h + "alice/x"},
        {"/a/~/b", "/a/~/b"},
        {"a~", "a~"},
        {"", ""},
        {"file://", "file://"},
        {"file:///~", "file:///~"},
        // A "~" carrying a combining mark is another character.
        {"~\u0301/x", "~\u0301/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expandingTilde(c.text), c.expanded);
        // The in-place form overwrites its argument, so it gets a copy; both forms must agree on
        // every row.
        std::string inPlace = c.text;
        expandTilde(inPlace);
        EXPECT_EQ(inPlace, c.expanded);
    }
}

TEST(StringPaths, AbbreviateWithTilde) {
    const auto h = home();
    struct Case {
        std::string text;
        std::string abbreviated;
    };
    const Case cases[] = {
        {h + "/Documents", "~/Documents"},
        {h, "~"},
        {"file://" + h + "/Documents", "~/Documents"},
        {"file:///usr/share", "/usr/share"},
        {h + "stuff", "~stuff"},
        {"/usr" + h, "/usr" + h},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(abbreviatingWithTilde(c.text), c.abbreviated);
        std::string inPlace = c.text;
        abbreviateWithTilde(inPlace);
        EXPECT_EQ(inPlace, c.abbreviated);
    }
}

TEST(StringPaths, ResolvingSymlinks) {
    test::TemporaryDirectory directory;
    // The temporary directory may itself lie behind a symlink. Without canonical() the expected
    // paths would keep that link while the results have it resolved.
    const auto real = std::filesystem::canonical(directory.path());
    std::filesystem::create_directories(real / "target" / "inner");
    std::filesystem::create_directory_symlink(real / "target", real / "link");

    // A bare name comes back relative, not joined to the working directory, and "~" is not
    // expanded here.
    EXPECT_EQ(resolvingSymlinks("plain-name"), "plain-name");
    EXPECT_EQ(resolvingSymlinks("~"), "~");
    EXPECT_EQ(resolvingSymlinks((real / "link" / "inner").string()), (real / "target" / "inner").string());
    // Appending an empty path adds a trailing slash, which the result must not keep.
    EXPECT_EQ(resolvingSymlinks((real / "link" / "inner" / "").string()), (real / "target" / "inner").string());
    // A last component that does not exist is no failure: the part that exists is resolved, ".."
    // included, and "missing" is carried over.
    EXPECT_EQ(resolvingSymlinks((real / "link" / ".." / "link" / "missing").string()),
              (real / "target" / "missing").string());
    EXPECT_EQ(resolvingSymlinks("/"), "/");
}

TEST(StringPaths, PathStringRules) {
    struct Case {
        std::string_view path;
        std::string_view last;
        std::string_view deletingLast;
        std::string_view deletingExtension;
    };
    // Trailing slashes are ignored, so "/tmp/lock/" ends in "lock". The parent of a top-level
    // entry is "/", while a bare name has the empty parent "". An extension starts at the last dot
    // of the last component and needs something before it: "scratch..tiff" keeps one dot, ".tiff"
    // stays whole, and the dot in "/dir.d/file" belongs to the folder. Removing a component from
    // "a//b" takes both slashes, but removing an absent extension leaves them as they are.
    const Case cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "/tmp/scratch"},
        {"/tmp/scratch", "scratch", "/tmp", "/tmp/scratch"},
        {"/tmp/lock/", "lock", "/tmp", "/tmp/lock"},
        {"/tmp/", "tmp", "/", "/tmp"},
        {"/tmp", "tmp", "/", "/tmp"},
        {"/", "/", "/", "/"},
        {"scratch.tiff", "scratch.tiff", "", "scratch"},
        {"scratch..tiff", "scratch..tiff", "", "scratch."},
        {".tiff", ".tiff", "", ".tiff"},
        {"/dir.d/.hidden", ".hidden", "/dir.d", "/dir.d/.hidden"},
        {"/dir.d/file", "file", "/dir.d", "/dir.d/file"},
        {"scratch.bundle/", "scratch.bundle", "", "scratch"},
        {"a//b", "b", "a", "a//b"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(deletingLastPathComponent(c.path), c.deletingLast);
        EXPECT_EQ(deletingPathExtension(c.path), c.deletingExtension);
    }
}

TEST(StringPrefixes, CharacterAndCanonicalSemantics) {
    struct Case {
        std::string_view text;
        std::string_view affix;
        bool prefix;
        bool suffix;
    };
    // The empty affix matches every text, even the empty one. "\r\n" is a single character, so
    // "ab\r" would end inside it, and a thumb with a skin tone does not start with the bare thumb
    // for the same reason.
    const Case cases[] = {
        {"hello", "", true, true},
        {"", "", true, true},
        {"", "a", false, false},
        {"hello", "he", true, false},
        {"hello", "lo", false, true},
        {"hello", "hello!", false, false},
        // Canonically equivalent spellings match each other.
        {"caf\u00e9!", "cafe\u0301", true, false},
        {"!cafe\u0301", "caf\u00e9", false, true},
        // A prefix must end between characters: "e" is not the start of "é".
        {"e\u0301tat", "e", false, false},
        {"ab\r\n", "ab\r", false, false},
        {"\U0001F44D\U0001F3FD ok", "\U0001F44D", false, false},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so the "\r\n" row stays readable in the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " / " +
                     testing::PrintToString(std::string(c.affix)));
        EXPECT_EQ(hasPrefix(c.text, c.affix), c.prefix);
        EXPECT_EQ(hasSuffix(c.text, c.affix), c.suffix);
    }
}

TEST(StringPrefixes, RemovingPrefixAndSuffixCountCharacters) {
    struct Case {
        std::string_view text;
        std::string_view affix;
        std::string_view withoutPrefix;
        std::string_view withoutSuffix;
    };
    const Case cases[] = {
        {"prefix-rest", "prefix-", "rest", "prefix-rest"},
        {"rest.txt", ".txt", "rest.txt", "rest"},
        {"abc", "", "abc", "abc"},
        {"abc", "abc", "", ""},
        {"abc", "abcd", "abc", "abc"},
        // The argument's spelling differs, its number of characters decides what goes.
        {"cafe\u0301-x", "caf\u00e9", "-x", "cafe\u0301-x"},
        {"x-caf\u00e9", "cafe\u0301", "x-caf\u00e9", "x-"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467!", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "!",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.affix));
        EXPECT_EQ(removingPrefix(c.text, c.affix), c.withoutPrefix);
        EXPECT_EQ(removingSuffix(c.text, c.affix), c.withoutSuffix);
    }
}

TEST(StringPrefixes, StartsWithAny) {
    // With no candidates nothing can match, whereas an empty candidate matches everything. One
    // matching candidate is enough.
    EXPECT_FALSE(starts("anything", {}));
    EXPECT_TRUE(starts("anything", {""}));
    EXPECT_TRUE(starts("https://x", {"http://", "https://"}));
    EXPECT_FALSE(starts("ftp://x", {"http://", "https://"}));
    EXPECT_TRUE(starts("\u00e9t\u00e9", {"x", "e\u0301"}));
    EXPECT_FALSE(starts("", {"a"}));
}

TEST(StringPrefixes, CaseInsensitiveTests) {
    struct Case {
        std::string_view text;
        std::string_view other;
        bool starts;
        bool contains;
    };
    const Case cases[] = {
        {"Hello World", "", true, true},
        {"", "", true, true},
        {"", "a", false, false},
        {"Hello World", "hello", true, true},
        {"Hello World", "WORLD", false, true},
        {"Hello World", "worlds", false, false},
        {"\u00c9COLE", "\u00e9co", true, true},
        {"\u00c9COLE", "e\u0301co", true, true},
        // Full lowercasing in the root locale: "İ" lowercases to "i" + U+0307, which is not "i".
        {"\u0130stanbul", "i\u0307s", true, true},
        {"\u0130stanbul", "is", false, false},
        {"ISTANBUL", "ist", true, true},
        // Lowercasing, unlike case folding, keeps "ß" apart from "ss".
        {"STRASSE", "stra\u00dfe", false, false},
        {"Stra\u00dfe", "STRA\u00dfE", true, true},
        // The match covers whole characters only.
        {"cafe\u0301", "cafe", false, false},
        {"x\U0001F44D\U0001F3FD", "\U0001F44D", false, false},
        {"x\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.other));
        EXPECT_EQ(startsCaseInsensitive(c.text, c.other), c.starts);
        EXPECT_EQ(containsCaseInsensitive(c.text, c.other), c.contains);
    }
    // The argument goes in front of the text, so the call reads in the reverse order of its
    // result.
    EXPECT_EQ(prepending("world", "hello "), "hello world");
}

TEST(StringTrimming, LeadingWhitespaceAndBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view leading;
        std::string_view both;
    };
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" \t\r\n\u00a0\u2028x y \n", "x y \n", "x y"},
        {"x", "x", "x"},
        // A space carrying a combining mark is one character whose first scalar is white space.
        {" \u0301x", "x", "\u0301x"},
        // U+200B (zero-width space) and U+FEFF are not white space.
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        {"\u3000x\u0085", "x\u0085", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trimmingLeadingWhitespace(c.text), c.leading);
        EXPECT_EQ(trimmingWhitespacesAndNewlines(c.text), c.both);
    }
    // Ill-formed bytes in the middle are kept as they are.
    EXPECT_EQ(trimmingWhitespacesAndNewlines(" a\xFF b "), "a\xFF b");
}

TEST(StringTrimming, NonEmptyOrNil) {
    EXPECT_EQ(nonEmptyOrNil(""), std::nullopt);
    // Only the length decides, so a text of blanks is kept.
    EXPECT_EQ(nonEmptyOrNil(" "), " ");
    EXPECT_EQ(nonEmptyOrNil(std::string("x")), "x");
    // A missing value and an empty one both end up as nullopt, leaving callers a single case to
    // test.
    EXPECT_EQ(nonEmptyOrNil(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(nonEmptyOrNil(std::optional<std::string>("")), std::nullopt);
    EXPECT_EQ(nonEmptyOrNil(std::optional<std::string>("y")), "y");
}

TEST(StringEncoding, PercentDecoding) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    // Escapes are joined as bytes before being read as UTF-8: the three in "%E2%9C%93" make one
    // check mark. Hex digits may be in either case. "+" is not turned into a space, as form
    // decoding would do, and "%25" is decoded once, to a plain "%".
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%E2%9C%93", "\u2713"},
        {"%e2%9c%93", "\u2713"},
        {"100%", "100%"}, // malformed escape: unchanged
        {"%2", "%2"},
        {"%zz", "%zz"},
        {"%FF", "%FF"}, // decodes to bytes that are not UTF-8: unchanged
        {"a+b", "a+b"},
        {"%25", "%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withoutPercentEncoding(c.text), c.decoded);
    }
}

TEST(StringEncoding, Base64AndEscapes) {
    const std::pair<std::string_view, std::string_view> base64Cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\u00e9", "w6k="},
    };
    for (auto [text, encoded] : base64Cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64(text), encoded);
    }

    // Quotes, tabs, carriage returns and newlines gain a backslash form, but an existing backslash
    // passes through undoubled.
    EXPECT_EQ(withEscapedCharacters("say \"hi\"\tthen\r\nbye \\ done"), "say \\\"hi\\\"\\tthen\\r\\nbye \\ done");
    EXPECT_EQ(withEscapedCharacters("plain"), "plain");
}

TEST(StringEncoding, EncodedURL) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> url;
    };
    // "?", "&" and "=" stay, so the query keeps its structure. Because "%" is encoded too, the
    // input must be raw text: "%20" would turn into "%2520".
    const Case cases[] = {
        {"https://example.com/a b?q=\u00e4&x=1", "https://example.com/a%20b?q=%C3%A4&x=1"},
        // Everything outside the query-allowed set is encoded, "%" and "#" included.
        {"https://example.com/100%?tag=#1", "https://example.com/100%25?tag=%231"},
        {"https://host/[x]{y}|\\^`\"<>", "https://host/%5Bx%5D%7By%7D%7C%5C%5E%60%22%3C%3E"},
        {"mailto:me@example.com", "mailto:me@example.com"},
        {"relative/path", "relative/path"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = encodedURL(c.text);
        // This has to be an ASSERT: the block below reads *c.url whenever url has a value, which
        // needs both to agree.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.url);
        }
    }
}

TEST(StringEncoding, RemovingHTMLTags) {
    EXPECT_EQ(removingHTMLTags("<p>Hello <b>world</b></p>"), "Hello world");
    EXPECT_EQ(removingHTMLTags("a<br/>b", " "), "a b");
    // The replacement is a regular expression template in which "$0" stands for the whole tag that
    // was matched.
    EXPECT_EQ(removingHTMLTags("a<br>b", "[$0]"), "a[<br>]b");
    // "<>" has nothing between its brackets and "1 < 2" has no closing bracket, so neither counts
    // as a tag.
    EXPECT_EQ(removingHTMLTags("a <> b, 1 < 2"), "a <> b, 1 < 2");
    // A tag may run across a line break.
    EXPECT_EQ(removingHTMLTags("<a\nhref='x'>link</a>"), "link");
}

TEST(StringTransforms, LatinAndSlugs) {
    EXPECT_EQ(latinTransformed("Cr\u00e8me Br\u00fbl\u00e9e"), "creme brulee");
    EXPECT_EQ(latinTransformed("\u041F\u0440\u0438\u0432\u0435\u0442"), "privet");
    struct Case {
        std::string_view text;
        std::optional<std::string> slug;
    };
    // A run of characters other than letters, digits and hyphens becomes one hyphen, as ", " does
    // in the first row. Hyphens in the text are kept, so in "a - b" the space, the hyphen and the
    // second space give three. None are left at the ends, and a text with nothing usable yields
    // nullopt instead of an empty slug.
    const Case cases[] = {
        {"Hello, World!", "hello-world"},
        {"a - b", "a---b"},
        {"!?, ...", std::nullopt},
        {"", std::nullopt},
        {"  Cr\u00e8me   Br\u00fbl\u00e9e  ", "creme-brulee"},
        {"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", "privet-mir"},
        {"Version 2.0_beta", "version-2-0-beta"},
        {"\U0001F600", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(slugified(c.text), c.slug);
    }
}

TEST(StringRanges, LineOffsetsAndFullRanges) {
    struct Case {
        std::string_view text;
        std::vector<std::size_t> offsets;
    };
    const Case cases[] = {
        {"", {0}},
        {"one", {0}},
        {"ab\r\ncd", {0, 4}},
        {"a\nb\rc\r\n", {0, 2, 4, 7}},
        {"\n\n", {0, 1, 2}},
        {"\u00e9\n\U0001F600\nx", {0, 3, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(lineOffsets(c.text), c.offsets);
    }
    // Three characters: "e" with its mark, the thumb with its skin tone, and "\r\n". In UTF-16
    // they take 2 + 4 + 2 = 8 units.
    const std::string_view text = "e\u0301\U0001F44D\U0001F3FD\r\n";
    EXPECT_EQ(fullRange(text), (NSRange{0, 3}));
    EXPECT_EQ(fullUTF16Range(text), (NSRange{0, 8}));
    EXPECT_EQ(fullRange(""), (NSRange{0, 0}));
}

TEST(StringRegex, FirstMatchAndMatches) {
    EXPECT_EQ(firstMatch("order 66 and 42", "\\d+"), "66");
    EXPECT_EQ(firstMatch("none", "\\d+"), std::nullopt);
    // A pattern that does not compile gives the same result as no match, here and for matches()
    // below.
    EXPECT_EQ(firstMatch("x", "("), std::nullopt);
    EXPECT_EQ(matches("a1 b22 c333", "\\d+"), (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(matches("anything", "(unclosed"), std::vector<std::string>{});
    // Emoji before the last match must not shift it out of the text.
    EXPECT_EQ(matches("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD tag:end", "tag:\\w+"),
              std::vector<std::string>{"tag:end"});
    // An empty match counts, so the result holds one empty string and is not itself empty.
    EXPECT_EQ(matches("", "x*"), std::vector<std::string>{""});
}

TEST(StringEmoji, CharacterTests) {
    struct Case {
        std::string_view name;
        std::string_view character;
        bool simple;
        bool combined;
    };
    const Case cases[] = {
        {"grinning face", "\U0001F600", true, false},
        {"thumbs up with skin tone", "\U0001F44D\U0001F3FD", true, true},
        {"keycap one", "1\uFE0F\u20E3", false, true},
        {"keycap number sign", "#\uFE0F\u20E3", false, true},
        {"digit", "1", false, false},
        {"number sign", "#", false, false},
        {"watch alone", "\u231A", false, false},
        {"watch with emoji selector", "\u231A\uFE0F", false, true},
        {"heart alone", "\u2764", true, false},
        {"flag", "\U0001F1E9\U0001F1EA", true, true},
        {"letter", "a", false, false},
        {"letter with mark", "e\u0301", false, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSimpleEmoji(c.character), c.simple);
        EXPECT_EQ(isCombinedIntoEmoji(c.character), c.combined);
        // An emoji is whatever passes either test, so the expectation is derived from the two
        // columns.
        EXPECT_EQ(isEmoji(c.character), c.simple || c.combined);
    }
}

TEST(StringEmoji, TextTests) {
    struct Case {
        std::string_view text;
        bool contains;
        bool only;
        bool single;
        std::vector<std::string> emojis;
    };
    // "only" is false for empty text, and "single" asks for exactly one character however many
    // code points it has. In the keycap and watch row the bare watch is no emoji, so "only" fails
    // and the list holds just the keycap.
    const Case cases[] = {
        {"", false, false, false, {}},
        {"plain 123 #", false, false, false, {}},
        {"\U0001F44D\U0001F3FD", true, true, true, {"\U0001F44D\U0001F3FD"}},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467",
         true,
         true,
         true,
         {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
        {"hi \U0001F600!", true, false, false, {"\U0001F600"}},
        {"\U0001F600\U0001F600", true, true, false, {"\U0001F600", "\U0001F600"}},
        {"1\uFE0F\u20E3\u231A", true, false, false, {"1\uFE0F\u20E3"}},
        {"\u231A\uFE0F", true, true, true, {"\u231A\uFE0F"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(containsEmoji(c.text), c.contains);
        EXPECT_EQ(containsOnlyEmoji(c.text), c.only);
        EXPECT_EQ(isSingleEmoji(c.text), c.single);
        EXPECT_EQ(emojis(c.text), c.emojis);
        std::string joined;
        for (const auto& emoji : c.emojis)
            joined += emoji;
        EXPECT_EQ(emojiString(c.text), joined);
    }
    // The code points of all emoji come back in one flat list. The digit "1" is included because
    // it belongs to the keycap, while the letters are left out.
    EXPECT_EQ(emojiScalars("a\U0001F44D\U0001F3FDb1\uFE0F\u20E3"),
              (std::vector<char32_t>{0x1F44D, 0x1F3FD, U'1', 0xFE0F, 0x20E3}));
}

} // namespace
} // namespace kolvane
