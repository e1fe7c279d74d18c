#include "KolvaneCommands/Commands/ExtensionManifest.hpp"

#include "Platform/Foundation/FileReplacement.hpp"

namespace kolvane {

std::string ExtensionManifest::orderedJSONString() const {
    const ValueMap userInfo{{std::string(Key::kUserInfoKey), Value(true)}};
    // Value writes object keys in byte order, which puts the two-digit
    // positions of each ordered record in numeric order.
    return removingManifestKeyPrefixes(encoded(userInfo).toJSON(/*pretty=*/true));
}

Result<Unit> ExtensionManifest::writePackageJSON(const URL& folder) const {
    if (!folder.isFileURL())
        return std::unexpected(KolvaneError("Not a file URL of a folder: " + folder.absoluteString()));
    // Built beside the file and renamed into place, so a failed write leaves the old file as it was.
    auto written = FileReplacement::replaceContents(folder.filePath() / "package.json", orderedJSONString(), 0644);
    if (!written) return std::unexpected(KolvaneError::wrapping(written.error()));
    return Unit{};
}

} // namespace kolvane
