/*
 * Checks that UTF-8 text is cut into grapheme clusters, the units a reader sees as single
 * characters, and that counting, boundary lists and prefix operations agree with that cut. One
 * table lists the expected clusters for each text and drives split, count and boundaries together,
 * so a change to the segmentation shows up in all three. Further tests cover malformed bytes and
 * requests for more clusters than the text has.
 */
#include "Platform/Text/Graphemes.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(Graphemes, SplitsIntoUserPerceivedCharacters) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<std::string_view> clusters;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii", "ab", {"a", "b"}},
        {"carriage return with line feed", "a\r\nb", {"a", "\r\n", "b"}},
        {"line feed then carriage return", "\n\r", {"\n", "\r"}},
        {"combining acute", "e\u0301x", {"e\u0301", "x"}},
        {"several combining marks", "a\u0301\u0323\u0308b", {"a\u0301\u0323\u0308", "b"}},
        {"precomposed", "\u00e9", {"\u00e9"}},
        {"thumbs up with skin tone", "\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},
        {"family joined by zero-width joiners",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x",
         {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "x"}},
        {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", {"\U0001F3F3\uFE0F\u200D\U0001F308"}},
        {"two regional-indicator flags",
         "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
        {"keycap", "1\uFE0F\u20E3#", {"1\uFE0F\u20E3", "#"}},
        {"hangul jamo", "\u1100\u1161\u11A8a", {"\u1100\u1161\u11A8", "a"}},
        {"devanagari with virama", "\u0915\u094D\u0937", {"\u0915\u094D\u0937"}},
        {"combining mark at the start stands alone", "\u0301a", {"\u0301", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Graphemes::split(c.text), c.clusters);
        EXPECT_EQ(Graphemes::count(c.text), c.clusters.size());
        auto boundaries = Graphemes::boundaries(c.text);
        // n clusters have n + 1 boundaries, since both ends of the text are included: "a\r\nb" has
        // 3 clusters and 4 boundaries. Empty text still has one boundary, 0, which makes front and
        // back below valid for that row too.
        ASSERT_EQ(boundaries.size(), c.clusters.size() + 1);
        EXPECT_EQ(boundaries.front(), 0u);
        EXPECT_EQ(boundaries.back(), c.text.size());
    }
}

TEST(Graphemes, IllFormedBytesDoNotStopTheWalk) {
    // The literal is split in two because b is a hex digit and would otherwise be read as part of
    // the \xFE escape.
    const std::string text = "a\xFF\xFE"
                             "b";
    auto clusters = Graphemes::split(text);
    ASSERT_FALSE(clusters.empty());
    EXPECT_EQ(clusters.front(), "a");
    EXPECT_EQ(clusters.back(), "b");
    // How the two bad bytes are grouped is left open; what matters is that joining the clusters
    // gives back every byte in order.
    std::string joined;
    for (auto cluster : clusters)
        joined += cluster;
    EXPECT_EQ(joined, text);
}

TEST(Graphemes, PrefixAndDroppingLastCountClusters) {
    // Three clusters of 3, 8 and 1 bytes. Arguments count clusters, not bytes or scalars, and are
    // clamped: prefix 9 gives the whole text and droppingLast 4 gives an empty one.
    const std::string_view text = "e\u0301\U0001F44D\U0001F3FDz";
    EXPECT_EQ(Graphemes::first(text), "e\u0301");
    EXPECT_EQ(Graphemes::first(""), "");
    EXPECT_EQ(Graphemes::prefix(text, 0), "");
    EXPECT_EQ(Graphemes::prefix(text, 2), "e\u0301\U0001F44D\U0001F3FD");
    EXPECT_EQ(Graphemes::prefix(text, 9), text);
    EXPECT_EQ(Graphemes::droppingLast(text, 0), text);
    EXPECT_EQ(Graphemes::droppingLast(text, 2), "e\u0301");
    EXPECT_EQ(Graphemes::droppingLast(text, 3), "");
    EXPECT_EQ(Graphemes::droppingLast(text, 4), "");
}

} // namespace
} // namespace kolvane
