/*
 * Creates a folder path from the top down by recursing to the parent before calling mkdir, and
 * stops at the first failure.
 */
#include "Platform/Foundation/PrivateDirectories.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kolvane {

Expected<void> createPrivateDirectories(const std::filesystem::path& directory) {
    std::error_code error;
    // The empty path ends the recursion of a relative path: "a/b" goes to "a", then to "".
    if (directory.empty() || std::filesystem::is_directory(directory, error)) return {};
    if (directory.has_relative_path() && directory.parent_path() != directory)
        if (auto parent = createPrivateDirectories(directory.parent_path()); !parent) return parent;
    // A process making the same folder at the same time is no failure.
    if (::mkdir(directory.c_str(), 0700) == 0) return {};
    // Saved at once, since the folder check below may change errno.
    const int number = errno;
    if (number == EEXIST && std::filesystem::is_directory(directory, error)) return {};
    return std::unexpected(
        makePOSIXError(number == EEXIST ? ENOTDIR : number, "Could not create " + directory.string()));
}

} // namespace kolvane
