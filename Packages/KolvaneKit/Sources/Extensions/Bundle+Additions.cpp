/*
 * Reads names and versions from a bundle's information entries and checks where the bundle is
 * located on disk. Missing entries come back as none, except that the bundle name falls back to
 * the process name and an unreadable version ends the process.
 */
#include "KolvaneKit/Extensions/Bundle+Additions.hpp"
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/statvfs.h>

namespace kolvane {

std::optional<std::string> displayName(const Bundle& bundle) {
    return bundle.string("CFBundleDisplayName");
}

std::string bundleName(const Bundle& bundle) {
    if (auto name = bundle.string("CFBundleName")) return *name;
    return ProcessInfo::processName();
}

std::optional<std::string> shortVersion(const Bundle& bundle) {
    return bundle.string("CFBundleShortVersionString");
}

std::optional<std::string> buildNumber(const Bundle& bundle) {
    return bundle.string("CFBundleVersion");
}

std::optional<std::string> sdkName(const Bundle& bundle) {
    return bundle.string("DTSDKName");
}

Version version(const Bundle& bundle) {
    if (auto text = shortVersion(bundle)) {
        // A missing entry and one that doesn't parse both fall through to the abort, so callers
        // never receive a placeholder version.
        if (auto parsed = Version::fromString(*text)) return std::move(*parsed);
    }
    const KolvaneError error("Cannot read version for bundle");
    Reporting::error(error, true);
    std::fprintf(stderr, "Fatal error: %s\n", error.errorDescription().c_str());
    std::abort();
}

std::string urlScheme(const Bundle&) {
    return std::string(AppFlavor::current().urlScheme());
}

bool isRunningTranslocated(const Bundle& bundle) {
    const auto components = bundle.bundleURL().pathComponents();
    // Looks for a path component with exactly this name, at any depth.
    return std::ranges::find(components, "AppTranslocation") != components.end();
}

bool isRunningOnReadOnlyVolume(const Bundle& bundle) {
    struct statvfs info {};
    // A failed query, such as for a path that no longer exists, counts as not read-only.
    if (::statvfs(bundle.bundleURL().filePath().c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

} // namespace kolvane
