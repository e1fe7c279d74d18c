#include "Platform/Text/Normalization.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(Normalization, ComposesAndDecomposes) {
    struct Case {
        std::string_view text;
        std::string_view nfc;
        std::string_view nfd;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"e\u0301", "\u00e9", "e\u0301"},
        {"\u00e9", "\u00e9", "e\u0301"},
        // Marks are put in canonical order: below (220) before above (230).
        {"q\u0307\u0323", "q\u0323\u0307", "q\u0323\u0307"},
        {"\u1E0B\u0323", "\u1E0D\u0307", "d\u0323\u0307"},
        {"\uAC00", "\uAC00", "\u1100\u1161"},
        // A singleton decomposition never comes back: the Ångström sign becomes Å.
        {"\u212B", "\u00C5", "A\u030A"},
        // Compatibility characters stay under canonical forms.
        {"\uFB01", "\uFB01", "\uFB01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Normalization::nfc(c.text), c.nfc);
        EXPECT_EQ(Normalization::nfd(c.text), c.nfd);
        EXPECT_TRUE(Normalization::isNFC(c.nfc));
    }
    EXPECT_FALSE(Normalization::isNFC("e\u0301"));
    EXPECT_EQ(Normalization::nfkc("\uFB01\uFF21"), "fiA");
}

TEST(Normalization, CanonicalEquivalence) {
    EXPECT_TRUE(Normalization::canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_TRUE(Normalization::canonicallyEqual("\u212B", "\u00C5"));
    EXPECT_TRUE(Normalization::canonicallyEqual("a\u0301\u0323", "a\u0323\u0301"));
    EXPECT_FALSE(Normalization::canonicallyEqual("cafe", "caf\u00e9"));
    // Compatibility equivalence is not canonical equivalence.
    EXPECT_FALSE(Normalization::canonicallyEqual("\uFB01", "fi"));
}

TEST(Normalization, IllFormedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(Normalization::nfc("a\xC3"), "a\uFFFD");
    EXPECT_FALSE(Normalization::isNFC("a\xC3"));
}

} // namespace
} // namespace kolvane
