#include "KolvaneCommands/Commands/ExtensionManifest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace {

ErrorPtr writeAll(int descriptor, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return makePOSIXError("Could not write " + path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return nullptr;
}

// Builds the file beside its destination and renames it into place, so a
// failed write leaves the old file as it was.
Result<Unit> replaceFile(const std::filesystem::path& destination, std::string_view contents) {
    auto temporary = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not create " + temporary)));
    ErrorPtr error = nullptr;
    if (::fchmod(descriptor, 0644) != 0) error = makePOSIXError("Could not set the mode of " + temporary);
    if (!error) error = writeAll(descriptor, contents, temporary);
    if (!error && ::fsync(descriptor) != 0) error = makePOSIXError("Could not flush " + temporary);
    if (::close(descriptor) != 0 && !error) error = makePOSIXError("Could not close " + temporary);
    if (!error && ::rename(temporary.c_str(), destination.c_str()) != 0)
        error = makePOSIXError("Could not move the new file to " + destination.string());
    if (error) {
        ::unlink(temporary.c_str());
        return std::unexpected(KolvaneError::wrapping(error));
    }
    return Unit{};
}

} // namespace

std::string ExtensionManifest::orderedJSONString() const {
    const ValueMap userInfo{{std::string(Key::kUserInfoKey), Value(true)}};
    // Value writes object keys in byte order, which puts the two-digit
    // positions of each ordered record in numeric order.
    return removingManifestKeyPrefixes(encoded(userInfo).toJSON(/*pretty=*/true));
}

Result<Unit> ExtensionManifest::writePackageJSON(const URL& folder) const {
    if (!folder.isFileURL())
        return std::unexpected(KolvaneError("Not a file URL of a folder: " + folder.absoluteString()));
    return replaceFile(folder.filePath() / "package.json", orderedJSONString());
}

} // namespace kolvane
