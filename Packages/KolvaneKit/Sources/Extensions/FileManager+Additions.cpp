#include "KolvaneKit/Extensions/FileManager+Additions.hpp"

#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/AppKit/ApplicationLookup.hpp"
#include "Platform/CoreServices/ContentType.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

KOLVANE_KIT_FILE_LOGGER()

namespace kolvane {

namespace fs = std::filesystem;

namespace {

KolvaneError fileError(int number, std::string context, std::source_location where = std::source_location::current()) {
    return KolvaneError::wrapping(makePOSIXError(number, std::move(context)), std::nullopt, where);
}

fs::path temporaryFolder() {
    return fs::path(ProcessInfo::environment("TMPDIR").value_or("/tmp"));
}

// Whether anything, a dangling link included, is at the path.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    const auto type = fs::symlink_status(path, ignored).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool isRealDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() == fs::file_type::directory;
}

// A hidden name beside the item, for building and swapping in the same folder
// (so that the final rename stays on one file system).
fs::path besideItem(const fs::path& item, std::string_view purpose) {
    return item.parent_path() / (".kolvane-" + std::string(purpose) + "-" + UUID().uuidString());
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The old item once the new one has taken its place: a copy left behind costs
// space but the replacement has happened, so it is a warning, not a failure.
void removeReplaced(const fs::path& old) {
    std::error_code error;
    fs::remove_all(old, error);
    if (error)
        logger().warning("Could not remove the replaced item at " + old.string(),
                         *makePOSIXError(error.value(), old.string()));
}

// Puts the item at `from` (a finished copy, or the item being moved) in place of
// the item at the target. Folders cannot be renamed over non-empty folders, so a
// folder is swapped atomically with the old item, which then sits at `from`;
// where the file system cannot swap, the old item is moved aside first and put
// back if the new one cannot follow. `failure` says what a failed rename was doing.
Result<Unit> moveIntoPlace(const fs::path& from, const fs::path& target, bool targetExists,
                           const std::string& failure) {
    if (!targetExists || (!isRealDirectory(from) && !isRealDirectory(target))) {
        if (std::rename(from.c_str(), target.c_str()) != 0) return std::unexpected(fileError(errno, failure));
        return Unit{};
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        removeReplaced(from);
        return Unit{};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(fileError(errno, failure));

    const auto aside = besideItem(target, "replaced");
    if (std::rename(target.c_str(), aside.c_str()) != 0)
        return std::unexpected(fileError(errno, "Could not move the old item aside at " + target.string()));
    if (std::rename(from.c_str(), target.c_str()) != 0) {
        const int number = errno;
        std::rename(aside.c_str(), target.c_str());
        return std::unexpected(fileError(number, failure));
    }
    removeReplaced(aside);
    return Unit{};
}

// For a copy into an item that InterruptCleanup tracks, each piece of it (a
// folder or file made, a block written, a mode set) goes under the interrupt's
// write lock; other copies take no lock.
class CopyPiece {
  public:
    explicit CopyPiece(bool gated) {
        if (!gated) return;
        lock_ = InterruptCleanup::lockForWriting();
        refused_ = !lock_;
    }
    // The process is being interrupted: the piece must not be written.
    bool refused() const { return refused_; }

  private:
    std::optional<InterruptCleanup::WriteLock> lock_;
    bool refused_ = false;
};

// What copyTree() gives for a piece that the interrupt refused.
constexpr int kRefusedByInterrupt = ECANCELED;

// The file's bytes through our own loop: the standard library's copy turns a
// failed write into "Input/output error", whatever the system said.
int copyFile(const fs::path& from, const fs::path& to, mode_t mode, bool gated) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.isOpen()) return errno;
    FileDescriptor destination;
    {
        const CopyPiece piece(gated);
        if (piece.refused()) return kRefusedByInterrupt;
        destination.reset(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!destination.isOpen()) return errno;
    }
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const auto count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) break;
        const CopyPiece piece(gated);
        if (piece.refused()) return kRefusedByInterrupt;
        for (ssize_t written = 0; written < count;) {
            const auto step = ::write(destination.get(), buffer.data() + written, static_cast<size_t>(count - written));
            if (step < 0 && errno == EINTR) continue;
            if (step < 0) return errno;
            written += step;
        }
    }
    const CopyPiece piece(gated);
    if (piece.refused()) return kRefusedByInterrupt;
    if (::fchmod(destination.get(), mode & 07777) != 0) return errno;
    // A full disk can show only here, on some file systems.
    if (::close(destination.release()) != 0) return errno;
    return 0;
}

// Copies the item to `to`; 0 or the system's error number, with the path it
// concerns in `failed`.
int copyTree(const fs::path& from, const fs::path& to, fs::path& failed, bool gated = false) {
    failed = from;
    struct stat attributes {};
    if (::lstat(from.c_str(), &attributes) != 0) return errno;
    if (S_ISLNK(attributes.st_mode)) {
        std::error_code error;
        const auto target = fs::read_symlink(from, error);
        if (error) return error.value();
        failed = to;
        const CopyPiece piece(gated);
        if (piece.refused()) return kRefusedByInterrupt;
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(attributes.st_mode)) {
        failed = to;
        return copyFile(from, to, attributes.st_mode, gated);
    }
    if (!S_ISDIR(attributes.st_mode)) return ENOTSUP;
    failed = to;
    {
        const CopyPiece piece(gated);
        if (piece.refused()) return kRefusedByInterrupt;
        // Ours to write into until its contents are in; its own mode comes last.
        if (::mkdir(to.c_str(), 0700) != 0) return errno;
    }
    std::error_code error;
    for (fs::directory_iterator listing(from, error), end; !error && listing != end; listing.increment(error)) {
        const auto entry = listing->path();
        if (const int number = copyTree(entry, to / entry.filename(), failed, gated); number != 0) return number;
    }
    if (error) {
        failed = from;
        return error.value();
    }
    failed = to;
    const CopyPiece piece(gated);
    if (piece.refused()) return kRefusedByInterrupt;
    return ::chmod(to.c_str(), attributes.st_mode & 07777) == 0 ? 0 : errno;
}

// Copies the item beside the target, then puts the copy in its place.
Result<Unit> copyIntoPlace(const fs::path& from, const fs::path& target, bool targetExists) {
    const auto failure = "Could not copy " + from.string() + " to " + target.string();
    const auto staged = besideItem(target, "replacement");
    fs::path failed;
    if (const int number = copyTree(from, staged, failed); number != 0) {
        removeQuietly(staged);
        return std::unexpected(fileError(number, failure));
    }
    if (auto moved = moveIntoPlace(staged, target, targetExists, failure); !moved) {
        removeQuietly(staged);
        return std::unexpected(moved.error());
    }
    return Unit{};
}

struct ItemIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const ItemIdentity&) const = default;
};

std::optional<ItemIdentity> identity(const fs::path& path, bool followLinks) {
    struct stat attributes {};
    if ((followLinks ? ::stat(path.c_str(), &attributes) : ::lstat(path.c_str(), &attributes)) != 0)
        return std::nullopt;
    return ItemIdentity{attributes.st_dev, attributes.st_ino};
}

bool sameItem(const fs::path& path, const fs::path& other) {
    for (bool followLinks : {false, true}) {
        auto first = identity(path, followLinks);
        if (first && first == identity(other, followLinks)) return true;
    }
    return false;
}

// Whether the target would land in the folder itself or below it (links resolved),
// which a copy or move of the folder can never finish.
bool landsInsideFolder(const fs::path& target, const fs::path& folder) {
    if (!isRealDirectory(folder)) return false;
    std::error_code error;
    const auto resolvedFolder = fs::canonical(folder, error);
    if (error) return false;
    const auto resolvedParent = fs::weakly_canonical(target.parent_path(), error);
    if (error) return false;
    return std::mismatch(resolvedFolder.begin(), resolvedFolder.end(), resolvedParent.begin(), resolvedParent.end())
               .first == resolvedFolder.end();
}

// Refuses what would destroy the source: the target being the source itself, or
// lying inside it. `verb` is "copy" or "move".
Result<Unit> checkDistinct(const fs::path& from, const fs::path& target, std::string_view verb) {
    if (sameItem(from, target))
        return std::unexpected(
            KolvaneError("Cannot " + std::string(verb) + " an item onto itself: " + target.string()));
    if (landsInsideFolder(target, from))
        return std::unexpected(
            KolvaneError("Cannot " + std::string(verb) + " a folder into itself: " + target.string()));
    return Unit{};
}

std::vector<URL> applicationURLs(const std::vector<Application>& applications) {
    std::vector<URL> urls;
    for (const auto& application : applications)
        urls.push_back(URL::fileURL(application.path, false));
    return urls;
}

Result<Unit> copyItemGated(const URL& source, const URL& destination, bool gated) {
    const auto from = source.filePath();
    const auto target = destination.filePath();
    KOLVANE_TRY(checkDistinct(from, target, "copy"));
    fs::path failed;
    const int number = copyTree(from, target, failed, gated);
    if (number == 0) return Unit{};
    if (gated && number == kRefusedByInterrupt) return std::unexpected(InterruptCleanup::interruptedError());
    const auto context =
        failed == from || failed == target
            ? "Could not copy " + from.string() + " to " + target.string()
            : "Could not copy " + from.string() + " to " + target.string() + " (at " + failed.string() + ")";
    return std::unexpected(fileError(number, context));
}

} // namespace

URL temporaryDirectory() {
    return URL::fileURL(temporaryFolder(), true);
}

Result<URL> createTemporaryDirectory() {
    const auto parent = temporaryFolder();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected(fileError(error.value(), "Could not create folder at " + parent.string()));
    const auto folder = parent / UUID().uuidString();
    // Private from the start: archives are unpacked here before they are checked.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected(fileError(errno, "Could not create folder at " + folder.string()));
    return URL::fileURL(folder, true);
}

Result<Unit> copyItem(const URL& source, const URL& destination) {
    return copyItemGated(source, destination, false);
}

Result<Unit> copyItemInterruptibly(const URL& source, const URL& destination) {
    return copyItemGated(source, destination, true);
}

bool isDirectory(std::string_view path) {
    std::error_code ignored;
    return fs::is_directory(fs::path(path), ignored);
}

URL downloadsDirectory() {
    return URL::fileURL(ProcessInfo::homeDirectory() / "Downloads", true);
}

Result<bool> replaceItem(const URL& destination, const URL& source, bool createParentFolders) {
    const auto target = destination.filePath();
    const auto from = source.filePath();
    KOLVANE_TRY(checkDistinct(from, target, "copy"));
    const bool existed = itemExists(target);

    if (createParentFolders) {
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error)
            return std::unexpected(
                fileError(error.value(), "Could not create folder at " + target.parent_path().string()));
    }
    KOLVANE_TRY(copyIntoPlace(from, target, existed));
    return existed;
}

Result<bool> moveItem(const URL& source, const URL& destination) {
    const auto target = destination.filePath();
    const auto from = source.filePath();
    const auto failure = "Could not move " + from.string() + " to " + target.string();
    if (!itemExists(from)) return std::unexpected(fileError(ENOENT, failure));
    KOLVANE_TRY(checkDistinct(from, target, "move"));
    const bool existed = itemExists(target);

    auto moved = moveIntoPlace(from, target, existed, failure);
    if (moved) return existed;
    const auto cause = moved.error().underlyingAs<POSIXError>();
    if (!cause || cause->number() != EXDEV) return std::unexpected(moved.error());

    // Another file system: the source goes only once its copy is in place.
    KOLVANE_TRY(copyIntoPlace(from, target, existed));
    std::error_code error;
    fs::remove_all(from, error);
    if (error)
        return std::unexpected(fileError(error.value(), "Could not remove " + from.string() + " after moving it"));
    return existed;
}

bool isSameItem(const URL& url, const URL& other) {
    return sameItem(url.filePath(), other.filePath());
}

Result<URL> createClipboardDirectory() {
    auto caches = AppURLs::cacheDirectory();
    if (!caches) return std::unexpected(KolvaneError("Cannot create directory for clipboard history"));
    const auto folder = caches->filePath() / "Clipboard";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(fileError(error.value(), "Could not create folder at " + folder.string()));
    return URL::fileURL(folder, true);
}

Result<Unit> makeExecutable(std::string_view path) {
    const std::string file(path);
    auto fail = [&](ErrorPtr cause) -> Result<Unit> {
        logger().debug("Unable to make file executable at " + file + " - " + cause->localizedDescription());
        return std::unexpected(KolvaneError::wrapping(std::move(cause)));
    };
    struct stat attributes {};
    if (::stat(file.c_str(), &attributes) != 0) return fail(makePOSIXError("Could not read attributes of " + file));
    if (::chmod(file.c_str(), 0755) != 0) return fail(makePOSIXError("Could not set permissions of " + file));
    return Unit{};
}

URL findNextValidFileURL(const URL& url) {
    const auto folder = url.deletingLastPathComponent();
    const auto baseName = url.deletingPathExtension().lastPathComponent();
    const auto extension = url.pathExtension();
    URL candidate = url;
    for (long counter = 1; itemExists(candidate.filePath()); ++counter)
        candidate = folder.appendingPathComponent(baseName + "-" + std::to_string(counter) + "." + extension);
    return candidate;
}

std::string findNextValidFilePath(std::string_view path) {
    return findNextValidFileURL(URL::fileURL(fs::path(path))).path();
}

std::pair<std::optional<URL>, std::vector<URL>> applications(const URL& url) {
    const auto lookup = ApplicationLookup::shared();
    if (!url.isFileURL()) {
        // Web and other addresses open in the application that handles their scheme.
        const auto scheme = url.scheme().value_or("");
        auto handler = lookup->defaultApplicationForURLScheme(scheme);
        return {handler ? std::optional(URL::fileURL(handler->path, false)) : std::nullopt,
                applicationURLs(lookup->applications("x-scheme-handler/" + scheme))};
    }

    const auto path = url.filePath();
    const auto type = lookup->contentType(path);
    auto all = lookup->applications(type);
    const auto preferred = lookup->defaultApplication(type);
    std::optional<URL> defaultURL = preferred ? std::optional(URL::fileURL(preferred->path, false)) : std::nullopt;

    if (isDirectory(path.string())) {
        for (auto& editor : lookup->applications(*ContentType::plainText().preferredMIMEType())) {
            if (std::ranges::none_of(all, [&](const Application& listed) { return listed.path == editor.path; }))
                all.push_back(std::move(editor));
        }
    }
    return {std::move(defaultURL), applicationURLs(all)};
}

} // namespace kolvane
