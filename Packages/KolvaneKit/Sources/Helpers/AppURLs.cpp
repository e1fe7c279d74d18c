/*
 * Locates the application's data, cache and configuration folders under the user's base
 * directories. The data and cache folders share one helper that names them after the bundle
 * identifier and creates them, reporting failure as an absent URL. The configuration folder takes
 * its name from a fixed set and is only computed, so whoever writes there must create it.
 */
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "Platform/Foundation/PrivateDirectories.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

#include <filesystem>

KOLVANE_KIT_FILE_LOGGER()

namespace kolvane {

namespace {

std::optional<URL> perApplicationDirectory(const std::filesystem::path& base, std::string_view cannotFind,
                                           std::string_view cannotCreate) {
    auto identifier = Bundle::main()->bundleIdentifier();
    // The identifier becomes a folder name below the base. Without this check an absolute path
    // would replace the base in the / operator, and ".." would climb out of it.
    if (!identifier || !isPlainPathComponent(*identifier)) {
        logger().error(cannotFind);
        return std::nullopt;
    }
    const auto directory = base / *identifier;
    // Our own files: private to the user whatever the umask.
    if (auto created = createPrivateDirectories(directory); !created) {
        logger().error(cannotCreate,
                       {{"error", Logger::MetadataValue::publicValue(created.error()->localizedDescription())}});
        return std::nullopt;
    }
    return URL::fileURL(directory, true);
}

} // namespace

std::optional<URL> AppURLs::applicationSupportDirectory() {
    return perApplicationDirectory(ProcessInfo::dataHome(), "Cannot find application support directory",
                                   "Cannot create app specific application support directory");
}

std::optional<URL> AppURLs::cacheDirectory() {
    return perApplicationDirectory(ProcessInfo::cacheHome(), "Cannot find cache directory",
                                   "Cannot create app specific cache directory");
}

// Builds the path only: a returned URL does not mean that the key file exists.
std::optional<URL> AppURLs::employeeKeyFileURL() {
    auto directory = applicationSupportDirectory();
    if (!directory) return std::nullopt;
    return directory->appendingPathComponent("employee-key", false);
}

const URL& AppURLs::kolvaneConfigDirectoryURL() {
    // The static is initialised once, even when several threads make the first call, so a later
    // change of the configuration home goes unnoticed.
    static const URL url = [] {
        auto identifier = Bundle::main()->bundleIdentifier();
        const auto name =
            configurationFolderName(identifier ? std::optional<std::string_view>(*identifier) : std::nullopt);
        return URL::fileURL(ProcessInfo::configHome() / name, true);
    }();
    return url;
}

// The debug build has a folder of its own here although AppFlavor::current() reports it as
// release, so this choice cannot be made from the flavour. A missing identifier equals neither
// constant and gives "kolvane".
std::string_view AppURLs::configurationFolderName(std::optional<std::string_view> bundleIdentifier) {
    if (bundleIdentifier == kDebugBundleIdentifier) return "kolvane-debug";
    if (bundleIdentifier == kInternalBundleIdentifier) return "kolvane-internal";
    return "kolvane";
}

} // namespace kolvane
