#pragma once
#include "Platform/Foundation/URL.hpp"

#include <optional>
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
};

} // namespace kolvane
