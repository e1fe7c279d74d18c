#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace kolvane {

// An advisory lock across processes (flock) on a private lock file (made 0600
// when missing, never removed, so that every process locks the same file),
// held until the value goes. A process that ends, however it ends, releases
// its lock with it.
class FileLock {
  public:
    // An exclusive lock on "<file>.lock" beside a file; waits for another holder.
    static Expected<FileLock> beside(const std::filesystem::path& file);
    // The same, shared with other holders of a shared lock; excludes an exclusive one.
    static Expected<FileLock> sharedBeside(const std::filesystem::path& file);

    // Said once to a caller of acquire() that has waited `after` for the lock,
    // on the waiting thread, with the holder (see holder()).
    struct WaitNotice {
        std::chrono::milliseconds after{0};
        std::function<void(std::optional<pid_t> holder)> waiting;
    };

    // An exclusive lock on the file itself, waited for in short naps for at
    // most `timeout`. The holder writes its process identifier into the file.
    static Expected<FileLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout);
    static Expected<FileLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout,
                                      WaitNotice notice);
    // Absent when another process holds it.
    static Expected<std::optional<FileLock>> tryAcquire(const std::filesystem::path& file);
    // The process that wrote itself into a file locked by acquire() or
    // tryAcquire(), when that process still runs: the holder, unless it has
    // only just taken the lock and not written itself yet (then the one before).
    static std::optional<pid_t> holder(const std::filesystem::path& file);

  private:
    explicit FileLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    static Expected<FileDescriptor> open(const std::filesystem::path& file);
    static Expected<FileLock> lock(const std::filesystem::path& file, int operation);

    // Closing the only descriptor of the open file gives the lock up.
    FileDescriptor descriptor_;
};

} // namespace kolvane
