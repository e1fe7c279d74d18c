#include "KolvaneCommands/API/CommandAPI.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/FileReplacement.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Text/Unicode.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <source_location>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

void fail(CommandAPI::Completion& completion, std::string message,
          std::source_location where = std::source_location::current()) {
    completion(std::unexpected(KolvaneError(std::move(message), where)));
}

// The system's error as the platform reports it: its own text is the message.
void failWithSystemError(CommandAPI::Completion& completion, int number, std::string context,
                         std::source_location where = std::source_location::current()) {
    completion(
        std::unexpected(KolvaneError::wrapping(makePOSIXError(number, std::move(context)), std::nullopt, where)));
}

// How messages quote a path: the home folder as "~".
std::string quoted(const URL& url) {
    return abbreviatingWithTilde(url.path());
}

// Whether something is at the path once links are followed.
bool itemExists(const fs::path& path) {
    struct ::stat attributes {};
    return ::stat(path.c_str(), &attributes) == 0;
}

// Whether anything, a dangling link included, is at the path itself.
bool entryExists(const fs::path& path) {
    struct ::stat attributes {};
    return ::lstat(path.c_str(), &attributes) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The whole content of a regular file. Anything else (a folder, a pipe, a
// device, also one swapped in since it was looked at) gives nothing: reading
// it could block the connection for good.
std::optional<std::string> readRegularFile(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) return std::nullopt;
    struct ::stat attributes {};
    if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

// Adds the bytes at the end of the file; the error number of a failure.
std::optional<int> appendToFile(int fd, std::string_view bytes) {
    FileDescriptor file(fd);
    if (!writeAll(file.get(), bytes)) return errno;
    // Some file systems report a failed write only when the file is closed.
    if (::close(file.release()) != 0) return errno;
    return std::nullopt;
}

CommandAPI::FileInfo::Date date(const struct ::statx_timestamp& timestamp) {
    return CommandAPI::FileInfo::Date(std::chrono::duration_cast<CommandAPI::FileInfo::Date::duration>(
        std::chrono::seconds(timestamp.tv_sec) + std::chrono::nanoseconds(timestamp.tv_nsec)));
}

// The text under the key; anything else counts as absent.
std::optional<std::string> text(const ValueMap& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->second.isString()) return std::nullopt;
    return *found->second.asString();
}

// A Boolean of the "options" dictionary, or the fallback when there is none.
bool option(const ValueMap& arguments, std::string_view key, bool fallback) {
    const auto options = arguments.find("options");
    if (options == arguments.end()) return fallback;
    const auto* value = options->second.find(key);
    return value ? value->asBool().value_or(fallback) : fallback;
}

// Runs the operation on the URL under "path", or fails as every handler without that key does.
template <typename Operation>
void withPath(const CommandAPI& api, const ValueMap& arguments, CommandAPI::Completion& completion,
              Operation&& operation) {
    auto url = api.fileURL(text(arguments, "path"));
    if (!url) return fail(completion, "Missing or invalid path");
    operation(*url);
}

double millisecondsSince1970(CommandAPI::FileInfo::Date date) {
    return std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
}

} // namespace

std::string_view CommandAPI::rawValue(FileType type) {
    switch (type) {
    case FileType::file:
        return "File";
    case FileType::directory:
        return "Directory";
    case FileType::symlink:
        return "Symlink";
    }
    return "File";
}

std::optional<CommandAPI::FileType> CommandAPI::fileTypeFromRawValue(std::string_view raw) {
    for (auto type : {FileType::file, FileType::directory, FileType::symlink})
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

ValueMap CommandAPI::FileInfo::dictionary() const {
    ValueMap result{
        {"fileType", Value(rawValue(fileType))},
        {"size", Value(static_cast<std::int64_t>(size))},
        {"isFile", Value(fileType == FileType::file)},
        {"isDirectory", Value(fileType == FileType::directory)},
        {"isSymlink", Value(fileType == FileType::symlink)},
    };
    if (creationDate) result.emplace("creationDate", Value(millisecondsSince1970(*creationDate)));
    if (modificationDate) result.emplace("modificationDate", Value(millisecondsSince1970(*modificationDate)));
    return result;
}

std::optional<URL> CommandAPI::fileURL(std::optional<std::string> path) const {
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    expandTilde(*path);
    if (path->starts_with('/')) return URL::fileURL(*path);
    // Without the application-support folder the path is taken from the current folder.
    const auto support = AppURLs::applicationSupportDirectory();
    if (!support) return URL::fileURL(*path);
    return URL::fileURL(support->filePath().string() + "/" + extensionDirectory() + "/" + *path);
}

void CommandAPI::readTextFile(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion,
             [&](const URL& url) { readTextFile(url, TextEncoding::utf8, std::move(completion)); });
}

void CommandAPI::writeTextFile(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) {
        auto data = text(arguments, "data");
        if (!data) return fail(completion, "Missing data");
        writeTextFile(url, *data, option(arguments, "append", false), TextEncoding::utf8, std::move(completion));
    });
}

void CommandAPI::exists(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) { exists(url, std::move(completion)); });
}

void CommandAPI::copy(ValueMap arguments, Completion completion) {
    auto from = fileURL(text(arguments, "fromPath"));
    if (!from) return fail(completion, "Missing or invalid fromPath");
    auto to = fileURL(text(arguments, "toPath"));
    if (!to) return fail(completion, "Missing or invalid toPath");
    copy(*from, *to, option(arguments, "overwrite", true), std::move(completion));
}

void CommandAPI::rename(ValueMap arguments, Completion completion) {
    auto from = fileURL(text(arguments, "oldPath"));
    if (!from) return fail(completion, "Missing or invalid oldPath");
    auto to = fileURL(text(arguments, "newPath"));
    if (!to) return fail(completion, "Missing or invalid newPath");
    rename(*from, *to, std::move(completion));
}

void CommandAPI::remove(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) { remove(url, std::move(completion)); });
}

void CommandAPI::stat(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) { stat(url, std::move(completion)); });
}

void CommandAPI::makeDirectory(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) { makeDirectory(url, std::move(completion)); });
}

void CommandAPI::readDirectory(ValueMap arguments, Completion completion) {
    withPath(*this, arguments, completion, [&](const URL& url) { readDirectory(url, std::move(completion)); });
}

// MARK: Operations on file URLs

void CommandAPI::readTextFile(const URL& url, TextEncoding, Completion completion) {
    const auto path = url.filePath();
    struct ::stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) return fail(completion, "File doesn't exist at path: " + quoted(url));
    // A device is not even opened: opening some of them does something.
    auto content = S_ISREG(attributes.st_mode) ? readRegularFile(path) : std::nullopt;
    if (!content || !isValidUTF8(*content)) return fail(completion, "Cannot decode file at path: " + quoted(url));
    completion(Value(std::move(*content)));
}

void CommandAPI::writeTextFile(const URL& url, std::string_view data, bool append, TextEncoding,
                               Completion completion) {
    if (!isValidUTF8(data)) return fail(completion, "Cannot encode data");
    const auto path = url.filePath();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(completion, "Cannot create intermediate directories for path: " + quoted(url));

    // A link is followed to its file; a pipe, a device or a folder is never written to or replaced.
    auto target = FileReplacement::target(path);
    if (!target && FileReplacement::isNotARegularFile(target.error()))
        return fail(completion, "Not a regular file at path: " + quoted(url));
    if (!target) return fail(completion, "Cannot create file at path: " + quoted(url));

    if (append && itemExists(*target)) {
        // Not blocking and not following a link swapped in since: whatever is there now
        // must still be a regular file.
        FileDescriptor file(
            ::open(target->c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.isOpen()) return fail(completion, "Cannot open file for writing at path: " + quoted(url));
        struct ::stat attributes {};
        if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
            return fail(completion, "Not a regular file at path: " + quoted(url));
        if (auto number = appendToFile(file.release(), data))
            return failWithSystemError(completion, *number, "Cannot write to file at path: " + quoted(url));
        return completion(Value(true));
    }
    FileReplacement::removeStaleTemporaryFilesIn(target->parent_path());
    if (!FileReplacement::replaceContents(*target, data))
        return fail(completion, "Cannot create file at path: " + quoted(url));
    completion(Value(true));
}

void CommandAPI::exists(const URL& url, Completion completion) {
    completion(Value(itemExists(url.filePath())));
}

void CommandAPI::copy(const URL& fromURL, const URL& toURL, bool overwrite, Completion completion) {
    if (!overwrite && entryExists(toURL.filePath()))
        return fail(completion, "Item already exists and overwrite option is disabled at path: " + quoted(toURL));
    // An item at the destination stays until the finished copy takes its place.
    auto copied = replaceItem(toURL, fromURL, false);
    if (!copied) return completion(std::unexpected(std::move(copied).error()));
    completion(Value(true));
}

void CommandAPI::rename(const URL& oldURL, const URL& toURL, Completion completion) {
    auto moved = moveItem(oldURL, toURL);
    if (!moved) return completion(std::unexpected(std::move(moved).error()));
    completion(Value(true));
}

void CommandAPI::remove(const URL& url, Completion completion) {
    const auto path = url.filePath();
    if (entryExists(path)) {
        std::error_code error;
        fs::remove_all(path, error);
        if (error) return failWithSystemError(completion, error.value(), "Could not remove " + path.string());
    }
    completion(Value(true));
}

void CommandAPI::stat(const URL& url, Completion completion) {
    const auto path = url.filePath();
    if (!itemExists(path)) return fail(completion, "File doesn't exist at path: " + quoted(url));
    struct ::statx attributes {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
                &attributes) != 0)
        return failWithSystemError(completion, errno, "Could not read attributes of " + path.string());
    if (!(attributes.stx_mask & STATX_TYPE)) return fail(completion, "Unknown file type");

    FileInfo info{FileType::file, attributes.stx_size, std::nullopt, std::nullopt};
    if (S_ISDIR(attributes.stx_mode)) info.fileType = FileType::directory;
    if (S_ISLNK(attributes.stx_mode)) info.fileType = FileType::symlink;
    if (attributes.stx_mask & STATX_BTIME) info.creationDate = date(attributes.stx_btime);
    if (attributes.stx_mask & STATX_MTIME) info.modificationDate = date(attributes.stx_mtime);
    completion(Value(info.dictionary()));
}

void CommandAPI::makeDirectory(const URL& url, Completion completion) {
    const auto path = url.filePath();
    if (!itemExists(path)) {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return failWithSystemError(completion, error.value(), "Could not create folder at " + path.string());
    }
    completion(Value(true));
}

void CommandAPI::readDirectory(const URL& url, Completion completion) {
    const auto path = url.filePath();
    std::error_code error;
    ValueList names;
    // The iterator ends at the first error, which is then reported. A name is
    // any bytes: one that is not UTF-8 is read as a runtime reads it, each bad
    // sequence as U+FFFD.
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
        names.emplace_back(Unicode::repairedUTF8(entry->path().filename().native()));
    if (error) return failWithSystemError(completion, error.value(), "Could not list folder " + path.string());
    completion(Value(std::move(names)));
}

} // namespace kolvane
