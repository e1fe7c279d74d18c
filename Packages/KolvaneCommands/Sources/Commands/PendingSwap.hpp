#pragma once
#include "KolvaneCommands/Commands/ExtensionInstallation.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// A staged copy about to take the place of an installed folder, written down
// before the swap. The catalogue is changed only after the swap, so a process
// killed between the two leaves this record, from which the next process
// finishes the change (the staged copy is in place: the catalogue is brought
// to it) or drops it (it is not: the catalogue was never changed).
struct PendingSwap {
    // The installed folder and the staged copy, each one plain name in the
    // extensions folder.
    std::string folder;
    std::string staging;
    // "<device>:<inode>" of the staged copy, which a rename keeps: tells
    // whether the copy at the installed folder's name is the new one.
    std::string identity;
    // What the catalogue is given along with the staged copy's manifest.
    std::optional<ExtensionInstallation> installation;

    // The identity of the item at the path (not following a link); absent
    // when there is none.
    static std::optional<std::string> identityOf(const std::filesystem::path& path);

    std::string toJSON() const;
    static Result<PendingSwap> fromJSON(std::string_view text);
    // Written whole or not at all: a new file, flushed, renamed into place.
    Result<Unit> write(const std::filesystem::path& file) const;
    // Absent when there is no record.
    static Result<std::optional<PendingSwap>> read(const std::filesystem::path& file);
};

} // namespace kolvane
