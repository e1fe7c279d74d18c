/*
 * Pins down full Unicode case conversion and caseless comparison on UTF-8 strings, including
 * mappings that change a string's length. The table-driven tests pass each row's input through the
 * static CaseMapping calls and compare whole results, with the input as the trace on failure. One
 * test switches the process-wide C locale, so it has to put the old one back before other tests
 * run.
 */
#include "Platform/Text/CaseMapping.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace kolvane {
namespace {

TEST(CaseMapping, RootLocaleFullMappings) {
    struct Case {
        std::string_view text;
        std::string_view upper;
        std::string_view lower;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
        {"stra\u00dfe", "STRASSE", "stra\u00dfe"},
        // Root-locale mappings of the Turkish letters, whatever the user's language.
        {"I", "I", "i"},
        {"i", "I", "i"},
        {"\u0130", "\u0130", "i\u0307"},
        {"\u0131", "I", "\u0131"},
        // Final sigma lowercases to ς at the end of a word.
        {"\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"\uFB01", "FI", "\uFB01"},
        {"\u01C5", "\u01C4", "\u01C6"},
        {"\U00010400", "\U00010400", "\U00010428"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CaseMapping::uppercased(c.text), c.upper);
        EXPECT_EQ(CaseMapping::lowercased(c.text), c.lower);
    }
}

TEST(CaseMapping, IgnoresTheProcessLocale) {
    // The C library locale must not leak into the mapping.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(CaseMapping::lowercased("I"), "i");
    EXPECT_EQ(CaseMapping::uppercased("i"), "I");
    // previous is a std::string copy because a later setlocale call may overwrite the buffer that
    // the query returned a pointer to.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(CaseMapping, CapitalizesWords) {
    struct Case {
        std::string_view text;
        std::string_view capitalized;
    };
    // A word's first letter takes its titlecase form, which can differ from uppercase: U+01C6
    // becomes U+01C5, not U+01C4, and the ligature U+FB01 expands to "Fi".
    const Case cases[] = {
        {"hello wORLD", "Hello World"},
        {"\u00e9t\u00e9 \u00e0 paris", "\u00c9t\u00e9 \u00c0 Paris"},
        {"\u01C6emal", "\u01C5emal"},
        {"\uFB01sh", "Fish"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CaseMapping::capitalized(c.text), c.capitalized);
    }
}

TEST(CaseMapping, CaseInsensitiveEquality) {
    EXPECT_TRUE(CaseMapping::caseInsensitiveEqual("Stra\u00dfe", "STRASSE"));
    // Case folding alone leaves U+00E9 on one side and e plus U+0301 on the other, so equality
    // must also bridge canonically equivalent spellings.
    EXPECT_TRUE(CaseMapping::caseInsensitiveEqual("CAF\u00c9", "cafe\u0301"));
    EXPECT_TRUE(CaseMapping::caseInsensitiveEqual("\u03A3", "\u03C2"));
    EXPECT_FALSE(CaseMapping::caseInsensitiveEqual("cafe", "caf\u00e9"));
    EXPECT_EQ(CaseMapping::caseFolded("\u1E9E"), "ss");
}

} // namespace
} // namespace kolvane
