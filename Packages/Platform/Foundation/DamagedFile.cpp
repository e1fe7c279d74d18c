/*
 * Moves an unreadable file and its companions to a fresh name, as one step as far as renames
 * allow. It first finds a name free for the whole set, then renames the file, then the companions,
 * and turns back on the first real failure.
 */
#include "Platform/Foundation/DamagedFile.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kolvane::DamagedFile {

namespace fs = std::filesystem;

namespace {

// Formats the time in UTC with fixed widths, so names made from it sort by time. The tm fields
// count years from 1900 and months from 0, hence the additions.
std::string compactTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Whether anything, a dangling link included, is at the path.
bool taken(const std::string& path) {
    // Looks at the link itself rather than its target, and reports trouble through the error code
    // instead of throwing.
    std::error_code error;
    const auto type = fs::symlink_status(path, error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

} // namespace

Expected<fs::path> keepAside(const fs::path& file, std::span<const std::string_view> companionSuffixes) {
    const std::string base = file.string() + ".corrupt-" + compactTimestamp(std::chrono::system_clock::now());
    // The companion names must be free too, because a rename silently replaces a file that is
    // already there.
    auto isFree = [&](const std::string& name) {
        if (taken(name)) return false;
        for (const auto suffix : companionSuffixes)
            if (taken(name + std::string(suffix))) return false;
        return true;
    };
    std::string aside = base;
    for (int attempt = 2; !isFree(aside); ++attempt)
        aside = base + "-" + std::to_string(attempt);
    // If this first rename fails, nothing has moved yet and there is nothing to undo.
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return std::unexpected(makePOSIXError("Could not rename " + file.string()));
    // A journal belongs with its database: left behind, it would be played into
    // the next file. Should one not move, everything goes back as it was.
    for (std::size_t index = 0; index < companionSuffixes.size(); ++index) {
        const std::string suffix(companionSuffixes[index]);
        const auto companion = file.string() + suffix;
        // ENOENT means that this companion does not exist, which is normal and no reason to stop.
        if (std::rename(companion.c_str(), (aside + suffix).c_str()) == 0 || errno == ENOENT) continue;
        // Made before the renames below, which would overwrite errno.
        auto error = makePOSIXError("Could not rename " + companion);
        // Only the suffixes before the failed one can have moved. For one that had no file, the
        // rename back finds nothing and changes nothing.
        for (std::size_t moved = 0; moved < index; ++moved) {
            const std::string back(companionSuffixes[moved]);
            std::rename((aside + back).c_str(), (file.string() + back).c_str());
        }
        std::rename(aside.c_str(), file.c_str());
        return std::unexpected(std::move(error));
    }
    return fs::path(aside);
}

} // namespace kolvane::DamagedFile
