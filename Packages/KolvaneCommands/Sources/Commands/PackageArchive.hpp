#pragma once
#include "KolvaneKit/Helpers/Result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kolvane {

// The checks an extension's zip archive passes before anything of it is put in
// place: the archive comes from outside, so it may try to leave the folder it is
// unpacked into (absolute paths, "..", symbolic links) or to fill the disk.
class PackageArchive {
  public:
    struct Limits {
        std::size_t entries = 20'000;
        std::uint64_t bytes = std::uint64_t(1) << 30;
    };

    // Reads the archive's central directory without unpacking anything. Fails
    // for a file that is no zip archive, an entry that is a symbolic link or
    // another special file, a name that is absolute or has a ".." part, and for
    // more entries or more unpacked bytes (as declared) than the limits allow.
    static Result<Unit> checkEntries(const std::filesystem::path& archive, const Limits& limits);

    // Walks what was unpacked without following links: only folders and regular
    // files, within the limits. Catches what an archive declared wrongly.
    static Result<Unit> checkUnpacked(const std::filesystem::path& folder, const Limits& limits);
};

} // namespace kolvane
