/*
 * Runs the link detector over short texts and compares what it finds, first as exact byte ranges
 * with their kind, then as a plain yes or no for bare host names. Each test makes its own
 * detector.
 */
#include "Platform/Foundation/DataDetector.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(DataDetector, GivesByteRangesAndKinds) {
    auto detector = DataDetector::makeLinkDetector();
    ASSERT_TRUE(detector);
    // Multi-byte text and a no-break space before the links: ranges count UTF-8 bytes.
    const std::string text = "→ mail me@example.com\u00a0or (see https://example.com/ü).";
    auto matches = detector->matches(text);
    ASSERT_EQ(matches.size(), 2u);
    // The length 14 ends right after ".com", so the no-break space that follows is not part of the
    // address.
    EXPECT_EQ(matches[0], (DataDetector::Match{text.find("me@"), 14, DataDetector::Kind::emailAddress}));
    // The ü counts as more than one byte, and the closing bracket and full stop after it stay
    // outside the link.
    EXPECT_EQ(matches[1], (DataDetector::Match{text.find("https"), std::string("https://example.com/ü").size(),
                                               DataDetector::Kind::link}));
}

TEST(DataDetector, KnowsCountryAndGenericTopLevelDomains) {
    auto detector = DataDetector::makeLinkDetector();
    for (std::string_view host : {"example.de", "example.co.uk", "EXAMPLE.COM", "example.dev", "a-b.example.org"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(detector->matches(host).size(), 1u);
    }
    for (std::string_view notHost : {"main.cpp", "exa_mple.com", "example-.com", "example..com", "a.b.c", "1.5"}) {
        SCOPED_TRACE(notHost);
        EXPECT_TRUE(detector->matches(notHost).empty());
    }
}

} // namespace
} // namespace kolvane
