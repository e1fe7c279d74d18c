#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <filesystem>

namespace kolvane {

// An exclusive lock across processes on the file "<file>.lock" beside a file
// (flock, made 0600 when missing), held until the object goes. Waits for
// another holder; a process that ends releases its lock with it.
class FileLock {
  public:
    static Expected<FileLock> beside(const std::filesystem::path& file);
    // The same, shared with other holders of a shared lock; excludes an exclusive one.
    static Expected<FileLock> sharedBeside(const std::filesystem::path& file);

  private:
    static Expected<FileLock> lock(const std::filesystem::path& file, int operation);
    explicit FileLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    FileDescriptor descriptor_;
};

} // namespace kolvane
