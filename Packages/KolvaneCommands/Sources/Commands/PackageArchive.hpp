#pragma once
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/URL.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kolvane {

// An extension's zip archive and the checks it passes before anything of it is
// put in place: the archive comes from outside, so it may try to leave the
// folder it is unpacked into (absolute paths, "..", symbolic links), to fill the
// disk (a size that it declares smaller than what it holds), or to stop the
// installation (a FIFO, encrypted entries that ask for a password).
class PackageArchive {
  public:
    struct Limits {
        std::size_t entries = 20'000;
        std::uint64_t bytes = std::uint64_t(1) << 30;
    };

    // Opens the archive without ever waiting on it: anything that is not a
    // regular file (a FIFO, a device, a folder) is refused at once.
    static Result<PackageArchive> open(const std::filesystem::path& archive);

    // Reads the archive's central directory without unpacking anything. Fails
    // for a file that is no zip archive, an entry that is a symbolic link or
    // another special file, a name that is absolute or has a ".." part, an
    // encrypted entry, and for more entries or more unpacked bytes (as declared)
    // than the limits allow.
    Result<Unit> checkEntries(const Limits& limits) const;
    // The same for the archive at the path.
    static Result<Unit> checkEntries(const std::filesystem::path& archive, const Limits& limits);

    // Unpacks into the folder, which exists and is empty: only files and
    // folders, each name checked again as the entry is read, files written with
    // mode 0644 and folders with 0755 under the umask (the owner's read and write
    // always kept, so that nothing of the archive can stop our own copy or
    // removal), whatever modes the archive gives. Every byte is counted as it is
    // inflated: an entry that holds more than it declares, or an archive whose
    // entries together pass the limit, is refused before that piece is written,
    // so the folder never holds more than the limit. An entry whose local header
    // declares another size than the central directory (or another checksum) is
    // refused before any of it is written; one whose local header defers its
    // sizes to a data descriptor is counted against the directory's size. "__MACOSX" folders and
    // ".DS_Store" files (from macOS's Finder) are left out. Each write is made
    // under InterruptCleanup::lockForWriting().
    Result<Unit> unpack(const std::filesystem::path& folder, const Limits& limits) const;

    // Walks what was unpacked without following links: only folders and regular
    // files, within the limits. Catches what an archive declared wrongly.
    static Result<Unit> checkUnpacked(const std::filesystem::path& folder, const Limits& limits);

    // The package's folder in what was unpacked: the one top-level folder, hidden
    // entries skipped. A top-level file or a second folder is refused.
    static Result<URL> packageRoot(const URL& folder);

    // Each command of the manifest has its script, "<command name>.js", in the package folder.
    static Result<Unit> checkCommandScripts(const std::filesystem::path& root, const ExtensionManifest& manifest);

  private:
    PackageArchive(std::filesystem::path path, FileDescriptor file, std::uint64_t size)
        : path_(std::move(path)), file_(std::move(file)), size_(size) {}

    static Result<Unit> checkEntryName(std::string_view name);
    static std::string encryptedEntry(std::string_view name);
    static std::string tooMany(const Limits& limits);
    static std::string tooLarge(const Limits& limits);

    std::filesystem::path path_;
    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

} // namespace kolvane
