#pragma once
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/URL.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kolvane {

// The private folder (0700) that one installation unpacks its archive into:
// "kolvane-unpack-<process id>-<UUID>" in the temporary folder. It goes away with
// the value. InterruptCleanup tracks it, so a process ended by a signal removes
// it first (what is written into it goes under InterruptCleanup's write lock);
// one that was killed leaves it behind, and the next folder made removes those
// whose process has ended.
class UnpackFolder {
  public:
    static constexpr std::string_view kNamePrefix = "kolvane-unpack-";

    // Removes stale folders of ended processes, then makes a new one. Fails once
    // the process is being interrupted.
    static Result<UnpackFolder> make();

    UnpackFolder(UnpackFolder&& other) noexcept = default;
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;

    const URL& url() const { return url_; }
    std::filesystem::path path() const { return url_.filePath(); }

    // Removes the unpack folders in the temporary folder whose process has ended
    // and that no process holds (of this user only). Never fails.
    static void removeStale();

  private:
    UnpackFolder(URL url, FileDescriptor hold, InterruptCleanup::Item item);

    URL url_;
    // Open on the folder with an exclusive flock for as long as the folder is in
    // use, so that removeStale() in another process leaves it alone even where it
    // cannot see this process (another PID namespace sharing the folder).
    FileDescriptor hold_;
    // Declared last, so that the folder goes while it is still held.
    InterruptCleanup::Item item_;
};

} // namespace kolvane
