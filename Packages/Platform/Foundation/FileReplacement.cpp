/*
 * Replaces a file's content in one step and clears away what interrupted writers left behind. A
 * write first resolves links to the final target, fills a new file in the same folder, flushes and
 * closes it, and renames it over the target; an error before the rename succeeds removes the new
 * file. The writer's process identifier is part of the temporary name, and cleaning up depends on
 * it: a name is parsed back and its file removed only if that process is gone. Naming and parsing
 * must therefore change together.
 */
#include "Platform/Foundation/FileReplacement.hpp"

#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane::FileReplacement {

namespace fs = std::filesystem;

namespace {

// Far more links than any real chain; the system's own limit on a path is 40.
constexpr int kMaximumLinks = 40;

std::string temporaryPrefix(const fs::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

fs::path temporaryBeside(const fs::path& file) {
    // The same folder keeps both names on one file system, which rename needs. The UUID separates
    // writes of one process: "settings.json" written by process 4711 gives
    // ".settings.json.tmp-4711-" and a UUID.
    return file.parent_path() / (temporaryPrefix(file) + std::to_string(::getpid()) + "-" + UUID().uuidString());
}

Expected<void> writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(makePOSIXError("Could not write " + path.string()));
        }
        // write() may take fewer bytes than asked, so only the part it accepted is dropped and the
        // loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Whether the process still runs (or runs as another user, which we may not signal).
bool processRuns(pid_t pid) {
    // Signal 0 delivers nothing and only tests for existence. An identifier since reused by
    // another process counts as running, so such a leftover stays.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The writer of a temporary name "<prefix><pid>-<UUID>"; 0 for "<prefix>XXXXXX", the
// unowned name of earlier versions; nothing for any other name.
std::optional<pid_t> writerOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    // The digits must reach right up to the dash, so "12a-" is refused. Zero and negative numbers
    // are refused too, since kill() would take them for process groups.
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    // Requiring a valid UUID after the dash keeps a user's file with a similar name from being
    // removed.
    if (!UUID::parse(name.substr(dash + 1))) return std::nullopt;
    return pid;
}

bool isLegacyName(std::string_view name, std::string_view legacyPrefix) {
    if (!name.starts_with(legacyPrefix) || name.size() != legacyPrefix.size() + 6) return false;
    for (const char c : name.substr(legacyPrefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool isNotARegularFile(const ErrorPtr& error) {
    return error && error->domain() == kErrorDomain && error->code() == kNotARegularFile;
}

Expected<fs::path> target(const fs::path& path) {
    fs::path current = path;
    // The first pass looks at the path itself, so a chain of 40 links still gets its target
    // examined on the 41st pass. A loop of links runs out of passes and ends as ELOOP.
    for (int links = 0; links <= kMaximumLinks; ++links) {
        struct ::stat attributes {};
        // lstat describes the link itself; stat would follow it, and the link could not be told
        // from its target.
        if (::lstat(current.c_str(), &attributes) != 0) {
            // Nothing there is a valid answer: the write creates the file, also at the far end of
            // a dangling link.
            if (errno == ENOENT) return current;
            return std::unexpected(makePOSIXError("Could not look at " + current.string()));
        }
        if (S_ISREG(attributes.st_mode)) return current;
        if (!S_ISLNK(attributes.st_mode))
            return std::unexpected(
                makeError(std::string(kErrorDomain), kNotARegularFile, "Not a regular file: " + current.string()));
        std::error_code error;
        const auto destination = fs::read_symlink(current, error);
        if (error) return std::unexpected(makePOSIXError(error.value(), "Could not read the link " + current.string()));
        // A relative destination counts from the link's own folder: "/a/link" pointing to "../b/f"
        // becomes "/a/../b/f".
        current = destination.is_absolute() ? destination : current.parent_path() / destination;
    }
    return std::unexpected(makePOSIXError(ELOOP, "Could not follow the links at " + path.string()));
}

Expected<void> replaceContents(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    auto file = target(path);
    if (!file) return std::unexpected(file.error());
    const auto temporary = temporaryBeside(*file);
    // O_EXCL makes the open fail if the name exists, so the write never lands in a file that it
    // did not create.
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
    if (!fd.isOpen()) return std::unexpected(makePOSIXError("Could not create a file beside " + file->string()));
    // The error is built before this runs, so it holds the errno of the failed call and not one
    // from unlink.
    auto fail = [&](ErrorPtr error) -> Expected<void> {
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };
    // The umask trims the mode given to open: 0666 under a umask of 022 gives 0644. Setting it
    // again on the descriptor makes it exact.
    if (mode && ::fchmod(fd.get(), *mode) != 0)
        return fail(makePOSIXError("Could not set the mode of " + temporary.string()));
    if (auto written = writeAll(fd.get(), bytes, temporary); !written) return fail(written.error());
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return fail(makePOSIXError("Could not flush " + temporary.string()));
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd.release()) != 0) return fail(makePOSIXError("Could not close " + temporary.string()));
    // The rename is atomic: someone opening the path gets the whole old file or the whole new one.
    if (::rename(temporary.c_str(), file->c_str()) != 0)
        return fail(makePOSIXError("Could not replace " + file->string()));
    // Makes the rename itself durable; the new file is complete either way.
    FileDescriptor folder(::open(file->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isOpen()) ::fsync(folder.get());
    return {};
}

namespace {

// Removes each regular file of the folder that `isStale` picks by its name.
void removeStale(const fs::path& folder, const std::function<bool(std::string_view)>& isStale) {
    std::error_code error;
    // Errors go into the code instead of being thrown, so a missing or unreadable folder just ends
    // the sweep.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        // Only regular files: a name of ours that is anything else is not ours.
        if (isStale(name) && entry->is_symlink(error) == false && entry->is_regular_file(error))
            ::unlink(entry->path().c_str());
    }
}

} // namespace

void removeStaleTemporaryFiles(const fs::path& file, bool legacyNames) {
    const auto prefix = temporaryPrefix(file);
    const auto legacyPrefix = file.filename().string() + ".tmp-";
    removeStale(file.parent_path(), [&](std::string_view name) {
        const auto writer = writerOf(name, prefix);
        // A name with a writer is judged by that process alone; the older pattern is tried only
        // for names without one, and only when the caller asks.
        return writer ? !processRuns(*writer) : legacyNames && isLegacyName(name, legacyPrefix);
    });
}

void removeStaleTemporaryFilesIn(const fs::path& folder) {
    removeStale(folder, [](std::string_view name) {
        // ".<name>.tmp-<pid>-<UUID>", whatever the file's own name.
        const auto at = name.rfind(".tmp-");
        // The last ".tmp-" is used because the file's own name may contain one. An index of at
        // least 2 leaves room for the dot and one character of the name.
        if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return false;
        // Adding 5 takes in ".tmp-" itself: in ".a.tmp-12-" the index is 2 and the prefix
        // ".a.tmp-".
        const auto writer = writerOf(name, name.substr(0, at + 5));
        return writer && !processRuns(*writer);
    });
}

} // namespace kolvane::FileReplacement
