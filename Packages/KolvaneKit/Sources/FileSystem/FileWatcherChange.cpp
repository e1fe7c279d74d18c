/*
 * Gives the named change flags their bit values and turns a set of them into readable text. The
 * values are those of the stream's item flags, which fromEventFlags() takes over without
 * translation, so altering one here would make contains() test the wrong bit.
 */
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

// Walks the table in order and appends the name of each flag that is set, so the table's order is
// the order of the text. For example 0x11000 holds 0x10000 and 0x1000 and gives "isFile,
// modified". Bits without a name add nothing, and a value with no named bit gives an empty string.
std::string FileWatcherChange::description() const {
    // The kind of item first, then what happened to it.
    static const std::array<std::pair<const FileWatcherChange*, std::string_view>, 13> names = {{
        {&isDirectory, "isDir"},
        {&isFile, "isFile"},
        {&isHardlink, "isHardlink"},
        {&isLastHardlink, "isLastHardlink"},
        {&isSymlink, "isSymlink"},
        {&created, "created"},
        {&modified, "modified"},
        {&removed, "removed"},
        {&renamed, "renamed"},
        {&changeOwner, "changeOwner"},
        {&finderInfoModified, "finderInfoModified"},
        {&inodeMetaModified, "inodeMetaModified"},
        {&xattrsModified, "xattrsModified"},
    }};
    std::string text;
    for (const auto& [change, name] : names) {
        if (!contains(*change)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

} // namespace kolvane
