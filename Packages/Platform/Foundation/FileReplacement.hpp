#pragma once
#include "Platform/Foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace kolvane {

// Writes that replace a whole file: the new content is built in a temporary
// file beside the file, flushed and renamed over it, so the old content stays
// whole until the new one is complete.
//
// A symbolic link at the path is followed (dotfile managers keep settings as
// links) and its final target is replaced beside itself; the link stays.
// Anything that is not a regular file (a folder, a FIFO, a device, a socket)
// is refused: renaming over it would silently swap a file in for it.
//
// The temporary file is named ".<name>.tmp-<pid>-<random>" after the writer's
// process, so that a later writer can tell a leftover of a killed writer from
// the file of one still at work.
namespace FileReplacement {

// The error domain of a refused path.
inline constexpr std::string_view kErrorDomain = "FileReplacement";
// The code of "Not a regular file: <path>".
inline constexpr std::int64_t kNotARegularFile = 1;

bool isNotARegularFile(const ErrorPtr& error);

// Where a replacing write of the path goes: the path itself when nothing or a
// regular file is there, else the final target of the link there (also when
// that target does not exist yet). Fails for anything else, and for a loop of links.
Expected<std::filesystem::path> target(const std::filesystem::path& path);

// Replaces the file at the path (or at the target of the link there) with the
// bytes. The new file gets exactly `mode` when given, else 0666 less the umask.
Expected<void> replaceContents(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files of replacing writes of the file (the target
// itself, no link is followed) whose writer process has ended. Only a caller
// that excludes every other writer of the file may also pass `legacyNames`,
// which removes the unowned names "<name>.tmp-XXXXXX" of earlier versions.
void removeStaleTemporaryFiles(const std::filesystem::path& file, bool legacyNames = false);
// The same for the temporary files of every file in the folder: where
// anyone's files are replaced (a command's writes), a killed writer's
// leftovers go at the next replacing write into their folder.
void removeStaleTemporaryFilesIn(const std::filesystem::path& folder);

} // namespace FileReplacement

} // namespace kolvane
