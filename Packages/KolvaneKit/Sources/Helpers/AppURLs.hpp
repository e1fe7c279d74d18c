#pragma once
#include "Platform/Foundation/URL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Where the running application keeps its files. The per-application folders
// are named after the main bundle's identifier and made on every access.
class AppURLs {
  public:
    AppURLs() = delete;

    // $XDG_DATA_HOME/<bundle id>, created on every access; absent (and one error
    // line logged) without a bundle identifier or when it cannot be created.
    static std::optional<URL> applicationSupportDirectory();
    // $XDG_CACHE_HOME/<bundle id>, the same way.
    static std::optional<URL> cacheDirectory();
    // applicationSupportDirectory() plus "employee-key"; creates that folder.
    static std::optional<URL> employeeKeyFileURL();
    // $XDG_CONFIG_HOME plus the folder name that the bundle identifier selects;
    // worked out once per process and never created.
    static const URL& kolvaneConfigDirectoryURL();
    // "kolvane-debug", "kolvane-internal" or "kolvane".
    static std::string_view configurationFolderName(std::optional<std::string_view> bundleIdentifier);

    // Pages of the maker's web site and two outside pages, made on every access.
    // The reference that a link to the home page carries.
    struct Reference {
        // "ref=signature<Package Name In Capitalised Words>".
        static Reference signature(std::string package) { return Reference{std::move(package)}; }
        std::string package;
    };
    static URL kolvaneManualURL();
    static URL kolvaneExtensions();
    static URL kolvaneCalculatorURL();
    static URL kolvaneTroubleshootingURL();
    static URL kolvaneChangelogURL();
    static URL kolvaneGettingStartedURL();
    static URL kolvaneReplaceSpotlightManualURL();
    static URL kolvaneSlackCommunityURL();
    static URL kolvaneTwitterURL();
    static URL scriptCommandsDocumentationURL();
    // The home page, with the reference as the query item "ref" when one is given.
    static URL kolvaneHomepageURL(const std::optional<Reference>& ref = std::nullopt);
};

} // namespace kolvane
