#include "KolvaneCommands/Commands/UnpackFolder.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

// What the process knows of its own unpack folders.
struct Folders {
    // Taken shared by each write and by make(), exclusively by an interrupt.
    std::shared_mutex gate;
    // Guarded by `gate`: set once, by an interrupt.
    bool interrupted = false;
    std::mutex listGuard;
    // Guarded by `listGuard`.
    std::vector<fs::path> live;
};

Folders& folders() {
    static auto* shared = new Folders;
    return *shared;
}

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
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
        return std::nullopt;
    return pid;
}

bool hasEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

UnpackFolder::UnpackFolder(URL url, FileDescriptor hold) : url_(std::move(url)), hold_(std::move(hold)) {}

UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept
    : url_(std::move(other.url_)), hold_(std::move(other.hold_)) {}

UnpackFolder::~UnpackFolder() {
    if (!hold_.isOpen()) return;
    const auto folder = path();
    {
        auto& shared = folders();
        std::lock_guard guard(shared.listGuard);
        std::erase(shared.live, folder);
    }
    removeQuietly(folder);
}

Result<UnpackFolder> UnpackFolder::make() {
    removeStale();
    auto& shared = folders();
    std::shared_lock gate(shared.gate);
    if (shared.interrupted) return std::unexpected(KolvaneError("The installation was interrupted"));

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
        auto cause = makePOSIXError("Could not hold folder " + folder.string());
        removeQuietly(folder);
        return std::unexpected(KolvaneError::wrapping(std::move(cause)));
    }
    std::lock_guard list(shared.listGuard);
    shared.live.push_back(folder);
    return UnpackFolder(URL::fileURL(folder, true), std::move(hold));
}

std::optional<UnpackFolder::WriteLock> UnpackFolder::lockForWriting() {
    auto& shared = folders();
    WriteLock lock(shared.gate);
    if (shared.interrupted) return std::nullopt;
    return lock;
}

void UnpackFolder::removeAllForInterrupt() {
    auto& shared = folders();
    std::unique_lock gate(shared.gate);
    shared.interrupted = true;
    std::lock_guard list(shared.listGuard);
    for (const auto& folder : shared.live)
        removeQuietly(folder);
}

void UnpackFolder::removeStale() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporaryDirectory().filePath(), error)) {
        const auto name = entry.path().filename().string();
        const auto owner = ownerOf(name);
        if (!owner || *owner == ::getpid() || !hasEnded(*owner)) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        FileDescriptor hold(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!hold.isOpen() || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeQuietly(entry.path());
    }
}

} // namespace kolvane
