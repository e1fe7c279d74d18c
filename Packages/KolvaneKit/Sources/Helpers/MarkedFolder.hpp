#pragma once
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kolvane {

// A folder that one process makes for the time of one operation (an archive
// unpacked, a package built, a copy staged beside the folder it will replace),
// named "<prefix><mark>-<UUID>", where the mark "<pid>.<start time>" names the
// process that made it. InterruptCleanup tracks it, so a process ended by a
// signal removes it first; a process killed outright leaves it, and a later
// process removes it once the mark shows that its maker has ended.
class MarkedFolder {
  public:
    // Makes the folder in the parent (which must exist) with the mode (less
    // the umask). Fails once the process is being interrupted.
    static Result<MarkedFolder> make(const std::filesystem::path& parent, std::string_view prefix, mode_t mode);

    // A private (0700) work folder "kolvane-<purpose>-<mark>-<UUID>" in the
    // temporary folder, which is created when missing. The work folders of ended
    // processes (of any purpose) go first.
    static Result<MarkedFolder> makeTemporary(std::string_view purpose);

    MarkedFolder(MarkedFolder&& other) noexcept = default;
    MarkedFolder& operator=(MarkedFolder&&) = delete;
    MarkedFolder(const MarkedFolder&) = delete;
    MarkedFolder& operator=(const MarkedFolder&) = delete;

    const std::filesystem::path& path() const { return item_.path(); }

    // Stops tracking the folder without removing it: it was moved into place
    // under the same write lock.
    void release(const InterruptCleanup::WriteLock& writing) { item_.release(writing); }

    // Gives the mark that a name carries: the text after the prefix that `markAt`
    // finds in it (absent for a name that is none of the caller's). The mark must
    // be followed by "-<UUID>" and nothing more.
    using MarkFinder = std::function<std::optional<std::string_view>(std::string_view name)>;

    // Removes the folders in the parent that carry a mark, belong to this user,
    // were made by a process that has ended (none has its identifier, or the one
    // that has it started at another time) and that no process holds. Never fails.
    static void removeStale(const std::filesystem::path& parent, const MarkFinder& markAt);
    // The same for the work folders in the temporary folder.
    static void removeStaleTemporary();

    // This process's mark.
    static std::string currentMark();
    // Whether the process that made a folder with this mark has ended for sure;
    // false for a text that is no mark.
    static bool hasEnded(std::string_view mark);

  private:
    MarkedFolder(FileDescriptor hold, InterruptCleanup::Item item) : hold_(std::move(hold)), item_(std::move(item)) {}

    // Open on the folder with an exclusive flock for as long as the folder is in
    // use, so that removeStale() in another process leaves it alone even where it
    // cannot see this process (another PID namespace sharing the folder).
    FileDescriptor hold_;
    // Declared last, so that the folder goes while it is still held.
    InterruptCleanup::Item item_;
};

} // namespace kolvane
