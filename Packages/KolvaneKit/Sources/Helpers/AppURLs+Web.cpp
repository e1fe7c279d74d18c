/*
 * Builds the web links that the application offers. Pages of the maker's site are paths appended
 * to one base address, so a change of kWebsiteAddress moves them all, while the social profile and
 * the script commands documentation have whole addresses of their own.
 */
#include "KolvaneKit/Constants/WebAddresses.hpp"
#include "KolvaneKit/Extensions/URL+Additions.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Text/CaseMapping.hpp"

namespace kolvane {

namespace {

URL websitePage(std::string_view path) {
    return urlLiteral(kWebsiteAddress).appendingPathComponent(path, false);
}

} // namespace

URL AppURLs::kolvaneManualURL() {
    return websitePage("manual");
}

URL AppURLs::kolvaneExtensions() {
    return websitePage("extensions");
}

URL AppURLs::kolvaneCalculatorURL() {
    return websitePage("help/calculator");
}

URL AppURLs::kolvaneTroubleshootingURL() {
    return websitePage("troubleshooting");
}

URL AppURLs::kolvaneChangelogURL() {
    return websitePage("changelog");
}

URL AppURLs::kolvaneGettingStartedURL() {
    return websitePage("getting-started");
}

URL AppURLs::kolvaneReplaceSpotlightManualURL() {
    return websitePage("help/hotkey");
}

URL AppURLs::kolvaneSlackCommunityURL() {
    return websitePage("community");
}

URL AppURLs::kolvaneTwitterURL() {
    return urlLiteral(kSocialProfileAddress);
}

URL AppURLs::scriptCommandsDocumentationURL() {
    return urlLiteral(kScriptCommandsDocumentationAddress);
}

URL AppURLs::kolvaneHomepageURL(const std::optional<Reference>& ref) {
    const URL home = urlLiteral(kWebsiteAddress);
    if (!ref) return home;
    // The package name is capitalised and follows the word "signature" directly: "calendar" gives
    // the query item ref=signatureCalendar.
    const ValueMap params{{"ref", Value("signature" + CaseMapping::capitalized(ref->package))}};
    // If the query cannot be added, the plain home page is returned, so the caller gets a usable
    // link either way.
    return appendingQueryParams(home, params).value_or(home);
}

} // namespace kolvane
