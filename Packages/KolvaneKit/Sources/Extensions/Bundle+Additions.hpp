#pragma once
#include "KolvaneKit/Helpers/Version.hpp"
#include "Platform/Foundation/Bundle.hpp"

#include <optional>
#include <string>

namespace kolvane {

// Naming and version keys of a bundle's info values; a missing entry, or one
// that is not a text, gives absent.

// "CFBundleDisplayName".
std::optional<std::string> displayName(const Bundle& bundle);
// "CFBundleName", else the running process's name.
std::string bundleName(const Bundle& bundle);
// "CFBundleShortVersionString".
std::optional<std::string> shortVersion(const Bundle& bundle);
// "CFBundleVersion".
std::optional<std::string> buildNumber(const Bundle& bundle);
// "DTSDKName".
std::optional<std::string> sdkName(const Bundle& bundle);
// The short version as a semantic version. A bundle without a valid one is a
// broken build: the error is reported and the process stops.
Version version(const Bundle& bundle);
// The URL scheme of the running flavour, whichever bundle is asked.
std::string urlScheme(const Bundle& bundle);
// Whether one component of the bundle's path is exactly "AppTranslocation".
bool isRunningTranslocated(const Bundle& bundle);
// Whether the bundle's folder is on a read-only file system; false when that cannot be told.
bool isRunningOnReadOnlyVolume(const Bundle& bundle);

} // namespace kolvane
