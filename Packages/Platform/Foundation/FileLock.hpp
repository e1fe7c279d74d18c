#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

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

    // An exclusive lock on the file itself, waited for in short naps for at
    // most `timeout`.
    static Expected<FileLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout);
    // Absent when another process holds it.
    static Expected<std::optional<FileLock>> tryAcquire(const std::filesystem::path& file);

  private:
    explicit FileLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    static Expected<FileDescriptor> open(const std::filesystem::path& file);
    static Expected<FileLock> lock(const std::filesystem::path& file, int operation);

    // Closing the only descriptor of the open file gives the lock up.
    FileDescriptor descriptor_;
};

} // namespace kolvane
