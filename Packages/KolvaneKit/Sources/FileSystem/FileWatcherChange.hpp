#pragma once
#include <cstdint>
#include <string>

namespace kolvane {

// What happened to an item, as the bits of the file event stream's item flags.
// Bits without a name here (a must-rescan, for example) stay in rawValue.
struct FileWatcherChange {
    std::int64_t rawValue = 0;

    static const FileWatcherChange isDirectory;
    static const FileWatcherChange isFile;
    static const FileWatcherChange isHardlink;
    static const FileWatcherChange isLastHardlink;
    static const FileWatcherChange isSymlink;
    static const FileWatcherChange created;
    static const FileWatcherChange modified;
    static const FileWatcherChange removed;
    static const FileWatcherChange renamed;
    static const FileWatcherChange changeOwner;
    static const FileWatcherChange finderInfoModified;
    static const FileWatcherChange inodeMetaModified;
    static const FileWatcherChange xattrsModified;

    FileWatcherChange() = default;
    constexpr explicit FileWatcherChange(std::int64_t raw) : rawValue(raw) {}
    // The stream's flags, unchanged.
    static FileWatcherChange fromEventFlags(std::uint32_t eventFlags) { return FileWatcherChange(eventFlags); }

    bool contains(FileWatcherChange other) const { return (rawValue & other.rawValue) == other.rawValue; }
    FileWatcherChange operator|(FileWatcherChange other) const { return FileWatcherChange(rawValue | other.rawValue); }

    // The names of the members present, in a fixed order, joined with ", ".
    std::string description() const;

    bool operator==(const FileWatcherChange&) const = default;
};

} // namespace kolvane
