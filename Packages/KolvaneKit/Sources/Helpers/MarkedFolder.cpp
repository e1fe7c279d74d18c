#include "KolvaneKit/Helpers/MarkedFolder.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPrefix = "kolvane-";

// The time the process started, in clock ticks since the machine booted (the
// 22nd field of /proc/<pid>/stat); absent when it cannot be read.
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    std::ostringstream read;
    read << file.rdbuf();
    const auto text = read.str();
    // The command name in parentheses may hold spaces and parentheses itself.
    const auto end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), start);
    if (error != std::errc() || stop != field.data() + field.size()) return std::nullopt;
    return start;
}

struct Mark {
    pid_t pid = 0;
    std::optional<std::uint64_t> start;
};

// "<pid>" or "<pid>.<start time>", exactly.
std::optional<Mark> parseMark(std::string_view text) {
    Mark mark;
    const auto* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, mark.pid);
    if (error != std::errc() || stop == text.data() || mark.pid <= 0) return std::nullopt;
    if (stop == end) return mark;
    if (*stop != '.') return std::nullopt;
    std::uint64_t start = 0;
    const auto* digits = stop + 1;
    const auto parsed = std::from_chars(digits, end, start);
    if (parsed.ec != std::errc() || parsed.ptr == digits || parsed.ptr != end) return std::nullopt;
    mark.start = start;
    return mark;
}

// The mark in "<mark>-<UUID>"; absent for any other text.
std::optional<std::string_view> markBeforeUUID(std::string_view text) {
    constexpr std::size_t kUUIDLength = 36;
    if (text.size() < kUUIDLength + 2 || text[text.size() - kUUIDLength - 1] != '-') return std::nullopt;
    if (!UUID::parse(text.substr(text.size() - kUUIDLength))) return std::nullopt;
    return text.substr(0, text.size() - kUUIDLength - 1);
}

// The text after "kolvane-<purpose>-", where the purpose is lower-case letters.
std::optional<std::string_view> temporaryMarkAt(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    std::size_t letters = 0;
    while (letters < name.size() && std::islower(static_cast<unsigned char>(name[letters])))
        ++letters;
    if (letters == 0 || letters == name.size() || name[letters] != '-') return std::nullopt;
    return name.substr(letters + 1);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

} // namespace

std::string MarkedFolder::currentMark() {
    // Read each time: a forked child is another process with another start.
    const auto pid = ::getpid();
    const auto start = startTimeOf(pid);
    return std::to_string(pid) + (start ? "." + std::to_string(*start) : "");
}

bool MarkedFolder::hasEnded(std::string_view text) {
    const auto mark = parseMark(text);
    if (!mark || mark->pid == ::getpid()) return false;
    if (::kill(mark->pid, 0) != 0 && errno == ESRCH) return true;
    // The identifier is in use: by the maker, or by a later process that was
    // given it again. Without a start time to tell, it is the maker's.
    if (!mark->start) return false;
    const auto start = startTimeOf(mark->pid);
    return start && *start != *mark->start;
}

Result<MarkedFolder> MarkedFolder::make(const fs::path& parent, std::string_view prefix, mode_t mode) {
    // Made and tracked under one lock: an interrupt finds it tracked or not made.
    const auto writing = InterruptCleanup::lockForWriting();
    if (!writing) return std::unexpected(InterruptCleanup::interruptedError());
    const auto folder = parent / (std::string(prefix) + currentMark() + "-" + UUID().uuidString());
    if (::mkdir(folder.c_str(), mode) != 0)
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not create folder at " + folder.string())));
    FileDescriptor hold(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!hold.isOpen() || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) {
        auto cause = makePOSIXError("Could not hold folder " + folder.string());
        removeQuietly(folder);
        return std::unexpected(KolvaneError::wrapping(std::move(cause)));
    }
    auto item = InterruptCleanup::track(folder, *writing);
    return MarkedFolder(std::move(hold), std::move(item));
}

Result<MarkedFolder> MarkedFolder::makeTemporary(std::string_view purpose) {
    removeStaleTemporary();
    const auto parent = temporaryDirectory().filePath();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return std::unexpected(
            KolvaneError::wrapping(makePOSIXError(error.value(), "Could not create folder at " + parent.string())));
    // Private from the start: an archive is unpacked here before it is checked.
    return make(parent, std::string(kTemporaryPrefix) + std::string(purpose) + "-", 0700);
}

void MarkedFolder::removeStale(const fs::path& parent, const MarkFinder& markAt) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const auto name = entry.path().filename().string();
        const auto rest = markAt(name);
        const auto mark = rest ? markBeforeUUID(*rest) : std::nullopt;
        if (!mark || !hasEnded(*mark)) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        FileDescriptor hold(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!hold.isOpen() || ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeQuietly(entry.path());
    }
}

void MarkedFolder::removeStaleTemporary() {
    removeStale(temporaryDirectory().filePath(), temporaryMarkAt);
}

} // namespace kolvane
