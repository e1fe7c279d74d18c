/*
 * Checks how the app flavour is derived from the main bundle identifier and how it converts to and
 * from raw strings, URL schemes and JSON. Tests that depend on the identifier install a scoped
 * main bundle first, then ask for the current flavour.
 */
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "support/ScopedMainBundle.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace kolvane;
using kolvane::test::ScopedMainBundle;

TEST(AppFlavor, FollowsTheBundleIdentifier) {
    struct Case {
        std::optional<std::string> identifier;
        AppFlavor flavor;
    };
    // Only the exact internal identifier selects a flavour other than release. A different case,
    // an unknown identifier, a missing one and even the ".debug" suffix all give release.
    const Case cases[] = {
        {"com.kolvane.macos", AppFlavor::release},       {"com.kolvane.macos.internal", AppFlavor::internal},
        {"com.kolvane.macos.debug", AppFlavor::release}, {"com.kolvane.macos.Internal", AppFlavor::release},
        {"com.example.other", AppFlavor::release},       {std::nullopt, AppFlavor::release},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("(none)"));
        // A new bundle is installed on each pass, so the flavour has to be worked out again on
        // each call; a value cached from the first case would fail the second.
        ScopedMainBundle bundle(c.identifier);
        EXPECT_EQ(AppFlavor::current(), c.flavor);
        EXPECT_TRUE(isFlavor(c.flavor));
        EXPECT_FALSE(isFlavor(AppFlavor::debug));
        // An empty list matches no flavour.
        EXPECT_FALSE(isFlavor(std::vector<AppFlavor>{}));
    }
}

TEST(AppFlavor, AnyOfTheGivenFlavours) {
    ScopedMainBundle bundle("com.kolvane.macos.internal");
    EXPECT_TRUE(isFlavor(AppFlavor::internal));
    EXPECT_TRUE(isFlavor({AppFlavor::debug, AppFlavor::internal}));
    EXPECT_FALSE(isFlavor({AppFlavor::debug, AppFlavor::release}));
}

TEST(AppFlavor, RawValuesAndSchemes) {
    struct Case {
        AppFlavor flavor;
        std::string_view raw;
        std::string_view scheme;
    };
    const Case cases[] = {
        {AppFlavor::debug, "debug", "kolvanedebug"},
        {AppFlavor::internal, "internal", "kolvaneinternal"},
        {AppFlavor::release, "release", "kolvane"},
    };
    std::unordered_set<AppFlavor> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.flavor.rawValue(), c.raw);
        EXPECT_EQ(c.flavor.urlScheme(), c.scheme);
        EXPECT_EQ(AppFlavor::fromRawValue(c.raw), c.flavor);
        seen.insert(c.flavor);
    }
    // Three distinct flavours must stay three entries, which ties equality and hashing together.
    EXPECT_EQ(seen.size(), 3u);
    // Parsing is exact: case is significant and the trailing space in "release " is not trimmed.
    for (std::string_view bad : {"Internal", "", "release "})
        EXPECT_EQ(AppFlavor::fromRawValue(bad), std::nullopt);
}

TEST(AppFlavor, JSONFormIsTheRawValue) {
    EXPECT_EQ(AppFlavor(AppFlavor::internal).encoded().toJSON(), R"("internal")");
    auto decoded = decodeJSON(R"("internal")", AppFlavor::decode);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, AppFlavor::internal);
    // A string with the wrong case, a number and a null must all fail with a DecodingError, not
    // fall back to release.
    for (std::string_view bad : {R"("Internal")", "1", "null"}) {
        SCOPED_TRACE(bad);
        auto failed = decodeJSON(bad, AppFlavor::decode);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(std::dynamic_pointer_cast<const DecodingError>(failed.error()));
    }
}
