/*
 * Stores bytes under a name derived from their content, and reads or removes them by that name. A
 * store writes a hidden staged file in the same folder, syncs it and renames it over the
 * destination. Loads and single deletions first refuse keys that are not plain file names.
 * Deletions work on a listing that skips hidden names, so a separate sweep, run at construction
 * and by deleteAll(), parses the staged names to find abandoned ones.
 */
#include "KolvaneKit/Caches/FileCache.hpp"
#include "KolvaneKit/Extensions/Data+Additions.hpp"
#include "KolvaneKit/Extensions/Data+Decoding.hpp"
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <ranges>
#include <string>
#include <system_error>
#include <vector>

namespace kolvane {

namespace {

namespace fs = std::filesystem;

ErrorPtr invalidKey(std::string_view key) {
    return std::make_shared<KolvaneError>("Invalid cache key: " + Value(key).description());
}

ErrorPtr fileError(const std::error_code& code, std::string context) {
    return makePOSIXError(code.value(), std::move(context));
}

// A write may take fewer bytes than asked, so each round resumes at the offset reached, and an
// interrupted call is retried. On false, errno still holds the cause for the caller's error. Empty
// data succeeds without a write.
bool writeAll(int fd, const Bytes& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const auto count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// The folder's entries that are not hidden, without their properties.
Expected<std::vector<fs::path>> visibleEntries(const fs::path& folder) {
    std::error_code code;
    fs::directory_iterator iterator(folder, code);
    if (code) return std::unexpected(fileError(code, "Could not list " + folder.string()));
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; iterator != end; iterator.increment(code)) {
        if (code) return std::unexpected(fileError(code, "Could not list " + folder.string()));
        auto name = iterator->path().filename().string();
        if (!name.starts_with('.')) entries.push_back(iterator->path());
    }
    // A failed increment makes the iterator equal to the end one, so the loop stops and this check
    // alone tells an error from a complete listing.
    if (code) return std::unexpected(fileError(code, "Could not list " + folder.string()));
    return entries;
}

// A staged file untouched for this long belongs to no store that is still running.
constexpr auto kStaleStagingAge = std::chrono::hours(1);

bool isDigest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a staged file's name says: ".<digest>[.<extension>][.<pid>].<uuid>.tmp"
// (names staged before the pid was part of them have none). None for any other name.
struct StagedName {
    std::optional<pid_t> owner;
};

std::optional<StagedName> stagedName(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(4);
    std::vector<std::string_view> parts;
    for (auto part : std::views::split(name, '.'))
        parts.emplace_back(part.begin(), part.end());
    if (parts.size() < 2 || parts.size() > 4 || !isDigest(parts.front()) || !UUID::parse(parts.back()))
        return std::nullopt;
    StagedName staged;
    std::size_t next = 1;
    static constexpr std::array<std::string_view, 4> extensions = {"gif", "tiff", "png", "jpg"};
    // The last part is the UUID, so next + 1 < size asks whether another part stands before it.
    // With digest, png, 4321 and UUID, next goes from 1 to 2 to 3 and the owner is 4321; with only
    // digest and UUID it stays at 1 and there is no owner.
    if (next + 1 < parts.size() && std::ranges::find(extensions, parts[next]) != extensions.end()) ++next;
    if (next + 1 < parts.size()) {
        pid_t pid = 0;
        const auto& text = parts[next];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        // The whole part must be a number, so "12a" is refused. It must also be positive, because
        // kill() takes zero and negative values as process groups.
        if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
        staged.owner = pid;
        ++next;
    }
    if (next + 1 != parts.size()) return std::nullopt;
    return staged;
}

// A staged file that no running store will rename: its process is gone, or it
// has not been written to for an hour.
bool isStale(const fs::path& path, const StagedName& staged) {
    // Signal 0 only tests for existence. ESRCH alone proves the process gone: EPERM means that it
    // runs under another user. If the pid has been reused, the age test below decides.
    if (staged.owner && ::kill(*staged.owner, 0) != 0 && errno == ESRCH) return true;
    std::error_code code;
    const auto modified = fs::last_write_time(path, code);
    // A file whose time cannot be read counts as not stale and is kept.
    return !code && fs::file_time_type::clock::now() - modified > kStaleStagingAge;
}

// Removes what stores that crashed between staging and renaming left behind.
void removeStaleStagedFiles(const fs::path& folder) {
    std::error_code code;
    fs::directory_iterator iterator(folder, code);
    // An error in opening or walking the folder ends the sweep silently, and a file that cannot be
    // removed stays for a later sweep.
    for (fs::directory_iterator end; !code && iterator != end; iterator.increment(code)) {
        const auto staged = stagedName(iterator->path().filename().string());
        if (!staged || !isStale(iterator->path(), *staged)) continue;
        std::error_code ignored;
        fs::remove(iterator->path(), ignored);
    }
}

} // namespace

FileCache::FileCache(URL directory) : directory_(std::move(directory)) {
    removeStaleStagedFiles(directory_.filePath());
}

Expected<URL> FileCache::store(const Bytes& data) const {
    std::string name = sha256(data);
    if (auto extension = pathExtension(data)) name += "." + *extension;
    const fs::path folder = directory_.filePath();
    const fs::path destination = folder / name;
    // Hidden, so that the deletions never count a file that is still being written.
    // Its process is in the name, so that a file left by a crash can be told from one still being written.
    const fs::path staged =
        folder / ("." + name + "." + std::to_string(::getpid()) + "." + UUID().uuidString() + ".tmp");

    // O_EXCL makes the open fail rather than write into a file that already exists.
    FileDescriptor file(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file.isOpen()) return std::unexpected(makePOSIXError("Could not write " + destination.string()));
    // The order matters: the bytes are synced before the rename, so the final name does not point
    // at data still unwritten. release() gives up the descriptor so that close() can be checked
    // here without a second close later.
    if (!writeAll(file.get(), data) || ::fsync(file.get()) != 0 || ::close(file.release()) != 0 ||
        ::rename(staged.c_str(), destination.c_str()) != 0) {
        // Made before the unlink, which could overwrite errno.
        auto error = makePOSIXError("Could not write " + destination.string());
        ::unlink(staged.c_str());
        return std::unexpected(std::move(error));
    }
    return URL::fileURL(destination, false);
}

Expected<Bytes> FileCache::load(std::string_view key) const {
    if (!isPlainPathComponent(key)) return std::unexpected(invalidKey(key));
    const fs::path path = directory_.filePath() / fs::path(std::string(key));
    // Non-blocking, so that a FIFO of that name cannot stall the read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.isOpen()) return std::unexpected(makePOSIXError("Could not read " + path.string()));
    Bytes data;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(makePOSIXError("Could not read " + path.string()));
        }
        // Zero bytes means the end, so an empty file loads as empty data, not as an error.
        if (count == 0) break;
        data.insert(data.end(), buffer, buffer + count);
    }
    return data;
}

Expected<void> FileCache::deleteKey(std::string_view key) const {
    if (!isPlainPathComponent(key)) return std::unexpected(invalidKey(key));
    auto entries = visibleEntries(directory_.filePath());
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        // The stem drops only the last extension: for a digest d, the key "d" matches both "d" and
        // "d.png", while the key "d.png", which load() takes, does not match the file "d.png". No
        // match at all still counts as success.
        if (entry.filename().stem() != fs::path(std::string(key))) continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
    return {};
}

Expected<void> FileCache::deleteAll() const {
    auto entries = visibleEntries(directory_.filePath());
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        std::error_code ignored;
        // Removes a visible subfolder too, with its contents.
        fs::remove_all(entry, ignored);
    }
    // The listing above skipped hidden names, so abandoned staged files need this pass; those of
    // running stores survive it while they are fresh.
    removeStaleStagedFiles(directory_.filePath());
    return {};
}

} // namespace kolvane
