#pragma once
#include "KolvaneKit/FileSystem/FileWatcherChange.hpp"
#include "Platform/Foundation/URL.hpp"

#include <cstdint>
#include <string>

namespace kolvane {

// One change that a file watcher reported.
struct FileWatcherEvent {
    std::uint64_t eventId = 0;
    std::string eventPath;
    FileWatcherChange change;

    URL url() const;
    std::string filename() const;
    // "<path> (<id>) changed: <change>".
    std::string description() const;

    bool operator==(const FileWatcherEvent&) const = default;
};

} // namespace kolvane
