/*
 * Creates a process's temporary unpack folder and clears away those that ended processes left
 * behind. Making one sweeps first, then creates the folder, locks it with flock and registers it
 * for interrupt cleanup, all three under one write lock. The process id in the name and the flock
 * are two separate signs of use: the sweep removes a folder only when that process is gone and the
 * lock can be taken.
 */
#include "KolvaneCommands/Commands/UnpackFolder.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The process identifier in "kolvane-unpack-<pid>-<UUID>".
std::optional<pid_t> ownerOf(std::string_view name) {
    if (!name.starts_with(UnpackFolder::kNamePrefix)) return std::nullopt;
    name.remove_prefix(UnpackFolder::kNamePrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The end test comes before *end is read. "kolvane-unpack-412-AB" gives 412;
    // "kolvane-unpack-412" gives nothing, having no dash after the number. Zero and negative
    // numbers are refused because kill() takes them as process groups.
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
        return std::nullopt;
    return pid;
}

bool hasEnded(pid_t pid) {
    // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH
    // counts as ended; a reused id keeps the folder.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

UnpackFolder::UnpackFolder(URL url, FileDescriptor hold, InterruptCleanup::Item item)
    : url_(std::move(url)), hold_(std::move(hold)), item_(std::move(item)) {}

Result<UnpackFolder> UnpackFolder::make() {
    removeStale();
    // Made and tracked under one lock: an interrupt finds it tracked or not made.
    const auto writing = InterruptCleanup::lockForWriting();
    if (!writing) return std::unexpected(InterruptCleanup::interruptedError());

    const auto parent = temporaryDirectory().filePath();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return std::unexpected(
            KolvaneError::wrapping(makePOSIXError(error.value(), "Could not create folder at " + parent.string())));
    const auto folder = parent / (std::string(kNamePrefix) + std::to_string(::getpid()) + "-" + UUID().uuidString());
    // Private from the start: the archive is unpacked here before it is checked.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not create folder at " + folder.string())));
    FileDescriptor hold(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!hold.isOpen() || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) {
        // Built before the removal, whose own system calls can change errno.
        auto cause = makePOSIXError("Could not hold folder " + folder.string());
        removeQuietly(folder);
        return std::unexpected(KolvaneError::wrapping(std::move(cause)));
    }
    auto item = InterruptCleanup::track(folder, *writing);
    return UnpackFolder(URL::fileURL(folder, true), std::move(hold), std::move(item));
}

void UnpackFolder::removeStale() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporaryDirectory().filePath(), error)) {
        const auto name = entry.path().filename().string();
        const auto owner = ownerOf(name);
        if (!owner || *owner == ::getpid() || !hasEnded(*owner)) continue;
        struct stat status {};
        // lstat, so that a link with a matching name is judged as a link and skipped.
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        FileDescriptor hold(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A refused lock means the folder is in use, though kill() found no such process. Once
        // taken, the lock is kept through the removal.
        if (!hold.isOpen() || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeQuietly(entry.path());
    }
}

} // namespace kolvane
