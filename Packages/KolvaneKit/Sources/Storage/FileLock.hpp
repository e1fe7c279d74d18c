#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace kolvane {

// An exclusive advisory lock (flock) on a private lock file, held by one
// process at a time and given up when the value is destroyed or the process
// ends, however it ends: a killed holder never leaves it taken.
class FileLock {
  public:
    // Waits for the lock, trying again in short naps, at most `timeout`. The
    // file is created (0600) when missing; it is never removed, so that every
    // process locks the same file.
    static Result<FileLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout);
    // Absent when another process holds the lock.
    static Result<std::optional<FileLock>> tryAcquire(const std::filesystem::path& file);

  private:
    explicit FileLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    static Result<FileDescriptor> open(const std::filesystem::path& file);

    // Closing the only descriptor of the open file gives the lock up.
    FileDescriptor descriptor_;
};

} // namespace kolvane
