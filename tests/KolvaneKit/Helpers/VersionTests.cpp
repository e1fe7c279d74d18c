/*
 * Checks the reading, printing, ordering and JSON form of versions, mostly by tables of texts.
 * Reading gives either a version or nothing, so the first table holds optionals, and parsed()
 * unwraps the texts that must be good. Ordering and equality are checked apart because they
 * differ: two versions can be unequal though neither comes before the other. Decoding from JSON
 * adds errors that tell the kind of failure and where it happened.
 */
#include "KolvaneKit/Helpers/Version.hpp"

#include <gtest/gtest.h>

using namespace kolvane;

namespace {

using Identifiers = std::vector<std::string>;

// Records a failure for a bad text but returns 0.0.0, so the caller goes on without reading an
// empty optional.
Version parsed(std::string_view text) {
    auto version = Version::fromString(text);
    if (!version) ADD_FAILURE() << "not a version: " << text;
    return version.value_or(Version(0, 0, 0));
}

} // namespace

TEST(Version, Parses) {
    struct Case {
        std::string_view text;
        std::optional<Version> version;
        std::string_view printed;
    };
    // The printed form is the normal one, not the input: leading zeros and empty identifiers are
    // dropped, so "1.2.3-a..b" prints as "1.2.3-a.b". 9223372036854775807 is the largest signed
    // 64-bit number; one more gives no version instead of wrapping round.
    const Case cases[] = {
        {"1.2.3", Version(1, 2, 3), "1.2.3"},
        {"1.2.3-beta.1+exp.sha.5", Version(1, 2, 3, {"beta", "1"}, {"exp", "sha", "5"}), "1.2.3-beta.1+exp.sha.5"},
        {"01.002.3", Version(1, 2, 3), "1.2.3"},
        {"1.2.3-", Version(1, 2, 3), "1.2.3"},
        {"1.2.3+", Version(1, 2, 3), "1.2.3"},
        {"1.2.3-a..b", Version(1, 2, 3, {"a", "b"}), "1.2.3-a.b"},
        {"1.2.3-x-y+b-1", Version(1, 2, 3, {"x-y"}, {"b-1"}), "1.2.3-x-y+b-1"},
        {"0.0.0-rc.1+9", Version(0, 0, 0, {"rc", "1"}, {"9"}), "0.0.0-rc.1+9"},
        {"9223372036854775807.0.1", Version(9223372036854775807, 0, 1), "9223372036854775807.0.1"},
        // The "+" ends the numeric part before the second number: only one number remains.
        {"1.+2.3", std::nullopt, ""},
        {"1.2", std::nullopt, ""},
        {"1.2.3.4", std::nullopt, ""},
        {"1..3", std::nullopt, ""},
        {"1.2.x", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"1.2. 3", std::nullopt, ""},
        {"1.2.9223372036854775808", std::nullopt, ""},
        {"1.0.0+build-1", std::nullopt, ""},
        {"+1.2.3-x", std::nullopt, ""},
        {"v1.2.3", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = Version::fromString(c.text);
        // Stops here on a mismatch, since the lines below read both optionals.
        ASSERT_EQ(version.has_value(), c.version.has_value());
        if (!version) continue;
        EXPECT_EQ(*version, *c.version);
        EXPECT_EQ(version->description(), c.printed);
    }
}

TEST(Version, PrecedenceFollowsTheSemanticVersionOrder) {
    // Lowest first, without equals, so the expected result of comparing two entries is that of
    // comparing their indexes. Numeric identifiers count as numbers: "beta.2" at index 4 comes
    // before "beta.11" at index 5, although as text it would come after.
    const std::string_view ordered[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
    };
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            SCOPED_TRACE(std::string(ordered[i]) + " vs " + std::string(ordered[j]));
            const Version a = parsed(ordered[i]), b = parsed(ordered[j]);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
        }
    }
}

TEST(Version, EqualPrecedenceIsNotEquality) {
    struct Case {
        std::string_view left, right;
    };
    // Build identifiers play no part in the order, and "01" and "1" are the same number but
    // different texts.
    const Case cases[] = {
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0-01", "1.0.0-1"},
        {"1.0.0-01.a", "1.0.0-1.b"}, // no identifier after the first differing pair counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + std::string(c.right));
        const Version a = parsed(c.left), b = parsed(c.right);
        EXPECT_FALSE(a < b);
        EXPECT_FALSE(b < a);
        EXPECT_NE(a, b);
    }
    EXPECT_LT(Version(1, 0, 0, {"x", "-5"}), Version(1, 0, 0, {"x", "0"}));
    EXPECT_LT(Version(1, 0, 0, {"9"}), Version(1, 0, 0, {"a"})) << "a numeric identifier orders first";
}

TEST(Version, IsOutdated) {
    struct Case {
        std::string_view version;
        std::string_view comparedTo;
        bool outdated;
    };
    // A version is not outdated against itself, while a pre-release of a higher number counts as
    // newer: 1.0.0 is outdated against 1.0.1-rc.
    const Case cases[] = {
        {"1.4.9", "1.5.3", false},
        {"1.3.9", "1.5.3", true},
        {"1.5.0", "1.5.3", true},
        {"1.4.2", "1.5.3", true},
        {"1.5.3", "1.5.3", false},
        {"1.5.4", "1.5.3", false},
        {"0.9.9", "1.5.3", true},
        {"1.0.0", "1.0.1-rc", true},
        // Newer versions are never outdated.
        {"2.0.0", "1.5.3", false},
        {"1.6.0", "1.5.3", false},
        {"2.0.0", "1.9.9", false},
        {"1.7.0", "1.5.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " against " + std::string(c.comparedTo));
        EXPECT_EQ(parsed(c.version).isOutdated(parsed(c.comparedTo)), c.outdated);
    }
}

TEST(VersionDeathTest, NegativeNumbersStopTheProcess) {
    EXPECT_DEATH(Version(1, -1, 0), "version numbers must not be negative");
}

TEST(Version, JSONFormIsOneString) {
    const Version version(1, 2, 3, {"rc", "1"});
    EXPECT_EQ(version.encoded().toJSON(), R"("1.2.3-rc.1")");
    // Build identifiers are read from the JSON string too.
    auto decoded = decodeJSON(R"("1.2.3-rc.1+b")", Version::decode);
    ASSERT_TRUE(decoded) << decoded.error()->description();
    EXPECT_EQ(*decoded, Version(1, 2, 3, {"rc", "1"}, {"b"}));

    // "1.0.0" reads well and "abc" fails, so the error's path must be the key v and then index 1.
    // The empty list at the end is there just to satisfy the return type.
    auto listed = decodeJSON(R"({"v": ["1.0.0", "abc"]})", [](const ValueReader& reader) -> Expected<ValueList> {
        auto keyed = reader.keyed();
        if (!keyed) return std::unexpected(keyed.error());
        auto versions = keyed->list("v", Version::decode);
        if (!versions) return std::unexpected(versions.error());
        return ValueList{};
    });
    ASSERT_FALSE(listed);
    auto error = std::dynamic_pointer_cast<const DecodingError>(listed.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error->contextDescription(), "Invalid semantic version");
    EXPECT_EQ(error->codingPath(), (CodingPath{CodingKey::key("v"), CodingKey::index(1)}));

    // A number is the wrong JSON type, unlike a string that holds no version, which counts as
    // corrupted data.
    auto mismatch = decodeJSON("123", Version::decode);
    ASSERT_FALSE(mismatch);
    error = std::dynamic_pointer_cast<const DecodingError>(mismatch.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::typeMismatch);
}
