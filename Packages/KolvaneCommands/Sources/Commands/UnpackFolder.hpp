#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/URL.hpp"

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace kolvane {

// The private folder (0700) that one installation unpacks its archive into:
// "kolvane-unpack-<process id>-<UUID>" in the temporary folder. It goes away with
// the value. A process ended by a signal removes its own first
// (removeAllForInterrupt); one that was killed leaves them behind, and the next
// folder made removes those whose process has ended.
class UnpackFolder {
  public:
    static constexpr std::string_view kNamePrefix = "kolvane-unpack-";

    // Removes stale folders of ended processes, then makes a new one. Fails once
    // the process is being interrupted.
    static Result<UnpackFolder> make();

    UnpackFolder(UnpackFolder&& other) noexcept;
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    ~UnpackFolder();

    const URL& url() const { return url_; }
    std::filesystem::path path() const { return url_.filePath(); }

    // Held while one piece is written into any unpack folder, so that an interrupt
    // never removes a folder while a write recreates part of it. Absent once the
    // process is being interrupted: nothing more may be written.
    using WriteLock = std::shared_lock<std::shared_mutex>;
    static std::optional<WriteLock> lockForWriting();

    // For a signal that ends the process: stops every later write (after waiting
    // for one under way) and removes each folder of this process. Never fails.
    static void removeAllForInterrupt();

    // Removes the unpack folders in the temporary folder whose process has ended
    // and that no process holds (of this user only). Never fails.
    static void removeStale();

  private:
    UnpackFolder(URL url, FileDescriptor hold);

    URL url_;
    // Open on the folder with an exclusive flock for as long as the folder is in
    // use, so that removeStale() in another process leaves it alone even where it
    // cannot see this process (another PID namespace sharing the folder).
    FileDescriptor hold_;
};

} // namespace kolvane
