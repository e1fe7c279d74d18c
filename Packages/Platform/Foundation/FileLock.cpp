#include "Platform/Foundation/FileLock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace kolvane {

Expected<FileLock> FileLock::beside(const std::filesystem::path& file) {
    return lock(file, LOCK_EX);
}

Expected<FileLock> FileLock::sharedBeside(const std::filesystem::path& file) {
    return lock(file, LOCK_SH);
}

Expected<FileLock> FileLock::lock(const std::filesystem::path& file, int operation) {
    const auto lockPath = file.string() + ".lock";
    FileDescriptor descriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!descriptor.isOpen()) return std::unexpected(makePOSIXError("Could not open " + lockPath));
    while (::flock(descriptor.get(), operation) != 0) {
        if (errno != EINTR) return std::unexpected(makePOSIXError("Could not lock " + lockPath));
    }
    return FileLock(std::move(descriptor));
}

} // namespace kolvane
