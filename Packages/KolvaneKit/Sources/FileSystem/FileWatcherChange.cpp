#include "KolvaneKit/FileSystem/FileWatcherChange.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace kolvane {

const FileWatcherChange FileWatcherChange::isDirectory{0x20000};
const FileWatcherChange FileWatcherChange::isFile{0x10000};
const FileWatcherChange FileWatcherChange::isHardlink{0x100000};
const FileWatcherChange FileWatcherChange::isLastHardlink{0x200000};
const FileWatcherChange FileWatcherChange::isSymlink{0x40000};
const FileWatcherChange FileWatcherChange::created{0x100};
const FileWatcherChange FileWatcherChange::modified{0x1000};
const FileWatcherChange FileWatcherChange::removed{0x200};
const FileWatcherChange FileWatcherChange::renamed{0x800};
const FileWatcherChange FileWatcherChange::changeOwner{0x4000};
const FileWatcherChange FileWatcherChange::finderInfoModified{0x2000};
const FileWatcherChange FileWatcherChange::inodeMetaModified{0x400};
const FileWatcherChange FileWatcherChange::xattrsModified{0x8000};

std::string FileWatcherChange::description() const {
    // The kind of item first, then what happened to it.
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> names = {{
        {0x20000, "isDir"},
        {0x10000, "isFile"},
        {0x100000, "isHardlink"},
        {0x200000, "isLastHardlink"},
        {0x40000, "isSymlink"},
        {0x100, "created"},
        {0x1000, "modified"},
        {0x200, "removed"},
        {0x800, "renamed"},
        {0x4000, "changeOwner"},
        {0x2000, "finderInfoModified"},
        {0x400, "inodeMetaModified"},
        {0x8000, "xattrsModified"},
    }};
    std::string text;
    for (const auto& [bit, name] : names) {
        if ((rawValue & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

} // namespace kolvane
