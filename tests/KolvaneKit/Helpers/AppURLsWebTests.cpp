/*
 * Checks the web addresses the app opens: fixed pages compared as whole strings, and the home page
 * with an optional reference in its query. Expected values are built from the shared address
 * constants, so changing the site address needs no edit here, while changing a page's path does.
 */
#include "KolvaneKit/Constants/WebAddresses.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Foundation/URLComponents.hpp"

#include <gtest/gtest.h>

using namespace kolvane;

TEST(AppURLsWeb, PagesOfTheWebSite) {
    const std::string site(kWebsiteAddress);
    struct Case {
        URL (*page)();
        std::string expected;
    };
    const Case cases[] = {
        {&AppURLs::kolvaneManualURL, site + "/manual"},
        {&AppURLs::kolvaneExtensions, site + "/extensions"},
        {&AppURLs::kolvaneCalculatorURL, site + "/help/calculator"},
        {&AppURLs::kolvaneTroubleshootingURL, site + "/troubleshooting"},
        {&AppURLs::kolvaneChangelogURL, site + "/changelog"},
        {&AppURLs::kolvaneGettingStartedURL, site + "/getting-started"},
        {&AppURLs::kolvaneReplaceSpotlightManualURL, site + "/help/hotkey"},
        {&AppURLs::kolvaneSlackCommunityURL, site + "/community"},
        {&AppURLs::kolvaneTwitterURL, std::string(kSocialProfileAddress)},
        {&AppURLs::scriptCommandsDocumentationURL, std::string(kScriptCommandsDocumentationAddress)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.page().absoluteString(), c.expected);
    }
}

TEST(AppURLsWeb, HomePageWithAndWithoutReference) {
    EXPECT_EQ(AppURLs::kolvaneHomepageURL().absoluteString(), kWebsiteAddress);
    struct Case {
        std::string package;
        std::string ref;
    };
    // Each word gets a capital and the rest turns to lower case, so "GITHUB tools" becomes "Github
    // Tools", and the non-ASCII "é" is raised as well. The result follows "signature" with no
    // separator.
    const Case cases[] = {
        {"my extension", "signatureMy Extension"},
        {"GITHUB tools", "signatureGithub Tools"},
        {"émoji & more", "signatureÉmoji & More"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        const URL url = AppURLs::kolvaneHomepageURL(AppURLs::Reference::signature(c.package));
        // Parsing the URL again undoes the percent-encoding. An unescaped "&" in the last case
        // would split the value, and the comparison with a single query item would fail.
        URLComponents components(url);
        EXPECT_EQ(components.host(), URLComponents(AppURLs::kolvaneHomepageURL()).host());
        EXPECT_EQ(components.queryItems(), (std::vector<URLQueryItem>{{"ref", c.ref}}));
    }
}
