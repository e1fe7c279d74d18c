#include "KolvaneCommands/Commands/ExtensionRegistry+Install.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "KolvaneCommands/Commands/PendingSwap.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Foundation/PrivateDirectories.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace fs = std::filesystem;

namespace {

// A copy of 1 GiB takes seconds; a holder that keeps the lock for minutes is stuck.
constexpr auto kLockTimeout = std::chrono::minutes(5);

fs::path extensionsFolder() {
    return ExtensionPackage::extensionDirectory().filePath();
}

// Beside the extensions folder, in the private configuration folder: one lock
// for the catalogue and all installed folders, since the replacement copies of
// the file helpers carry no extension's name and one catalogue file holds every
// record; an install takes about a second, so serialising different extensions
// costs little.
fs::path lockFile() {
    return extensionsFolder().parent_path() / "extensions.lock";
}

fs::path pendingFile() {
    return extensionsFolder().parent_path() / "extensions.pending.json";
}

std::unexpected<KolvaneError> fileFailure(int number, std::string context) {
    return std::unexpected(KolvaneError::wrapping(makePOSIXError(number, std::move(context))));
}

bool itemExists(const fs::path& path) {
    return PendingSwap::identityOf(path).has_value();
}

// Where the old folder goes when the file system cannot exchange two folders.
fs::path asideOf(const fs::path& staging) {
    return staging.string() + ".old";
}

// Puts the staged folder at the target. With a folder there, the two are
// exchanged in one step (the old one then sits at the staging name), or, where
// the file system cannot, the old one is moved aside first. Returns where the
// old folder now is (absent when there was none).
Result<std::optional<fs::path>> placeFolder(const fs::path& staging, const fs::path& target, bool existed) {
    const auto failure = "Could not move " + staging.string() + " to " + target.string();
    if (!existed) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return std::optional<fs::path>();
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fileFailure(errno, failure);
        if (std::rename(staging.c_str(), target.c_str()) != 0) return fileFailure(errno, failure);
        return std::optional<fs::path>();
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return std::optional(staging);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fileFailure(errno, failure);
    const auto aside = asideOf(staging);
    if (std::rename(target.c_str(), aside.c_str()) != 0)
        return fileFailure(errno, "Could not move the installed folder aside at " + target.string());
    if (std::rename(staging.c_str(), target.c_str()) != 0) {
        const int number = errno;
        std::rename(aside.c_str(), target.c_str());
        return fileFailure(number, failure);
    }
    return std::optional(aside);
}

// Undoes placeFolder: the new folder back at the staging name, the old one
// (when there was one) back at the target.
bool restoreFolder(const fs::path& staging, const fs::path& target, const std::optional<fs::path>& old) {
    if (!old) return std::rename(target.c_str(), staging.c_str()) == 0;
    if (*old == staging) return ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    return std::rename(target.c_str(), staging.c_str()) == 0 && std::rename(old->c_str(), target.c_str()) == 0;
}

// Whether the text is a UUID as UUID().uuidString writes it.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Staged copies (".<folder>.new-<UUID>", and "<that>.old", the old folder moved
// aside) and the file helpers' replacement copies (".kolvane-replacement-<UUID>",
// ".kolvane-replaced-<UUID>"). Every one of them is made only under the lock,
// so while it is held they are all leftovers of processes that were killed.
// The UUID keeps an installed folder that happens to start with "." safe.
bool isLeftoverName(std::string_view name) {
    if (name.ends_with(".old")) name.remove_suffix(4);
    for (std::string_view prefix : {".kolvane-replacement-", ".kolvane-replaced-"})
        if (name.starts_with(prefix)) return isUUIDText(name.substr(prefix.size()));
    constexpr std::string_view kStaged = ".new-";
    return name.starts_with(".") && name.size() > 1 + kStaged.size() + 36 &&
           name.substr(name.size() - 36 - kStaged.size(), kStaged.size()) == kStaged &&
           isUUIDText(name.substr(name.size() - 36));
}

// The record's copy being written (".extensions.pending.json-<UUID>", see
// PendingSwap::write), beside the extensions folder: it too is written only
// under the lock.
bool isLeftoverRecordName(std::string_view name) {
    const auto prefix = "." + pendingFile().filename().string() + "-";
    return name.starts_with(prefix) && isUUIDText(name.substr(prefix.size()));
}

void removeLeftoversIn(const fs::path& folder, bool (*isLeftover)(std::string_view)) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!isLeftover(entry.path().filename().string())) continue;
        std::error_code removal;
        fs::remove_all(entry.path(), removal);
        if (removal)
            logger().warning("Could not remove the leftover copy at " + entry.path().string(),
                             *makePOSIXError(removal.value(), entry.path().string()));
    }
}

void removeLeftovers(const fs::path& extensions) {
    removeLeftoversIn(extensions, isLeftoverName);
    removeLeftoversIn(extensions.parent_path(), isLeftoverRecordName);
}

} // namespace

URL ExtensionRegistry::stagingURL(const URL& target) {
    const auto path = target.filePath();
    return URL::fileURL(path.parent_path() / ("." + path.filename().string() + ".new-" + UUID().uuidString()), true);
}

Result<InterruptCleanup::Item> ExtensionRegistry::trackedStaging(const URL& target) {
    const auto writing = InterruptCleanup::lockForWriting();
    if (!writing) return std::unexpected(InterruptCleanup::interruptedError());
    return InterruptCleanup::track(stagingURL(target).filePath(), *writing);
}

Result<FileLock> ExtensionRegistry::lockInstalledExtensions() {
    const auto extensions = extensionsFolder();
    // Installed code is ours alone: the folder is private whatever the umask.
    if (auto created = createPrivateDirectories(extensions); !created)
        return std::unexpected(KolvaneError::wrapping(created.error()));
    FileLock::WaitNotice notice{kLockWaitNotice, {}};
    {
        std::lock_guard guard(lock_);
        notice.waiting = lockWaitNotice_;
    }
    auto lock = FileLock::acquire(lockFile(), kLockTimeout, std::move(notice));
    if (!lock) return std::unexpected(KolvaneError::wrapping(lock.error()));
    KOLVANE_TRY(finishPendingSwap());
    removeLeftovers(extensions);
    return std::move(*lock);
}

Result<Unit> ExtensionRegistry::finishInterruptedChange() {
    if (!itemExists(pendingFile())) return Unit{};
    auto lock = FileLock::tryAcquire(lockFile());
    if (!lock) return std::unexpected(KolvaneError::wrapping(lock.error()));
    if (!*lock) return Unit{};
    KOLVANE_TRY(finishPendingSwap());
    removeLeftovers(extensionsFolder());
    return Unit{};
}

Result<Unit> ExtensionRegistry::finishPendingSwap() {
    const auto file = pendingFile();
    auto read = PendingSwap::read(file);
    if (!read) {
        // A record that cannot be read describes nothing that can be finished;
        // the leftover copies go with the others.
        logger().warning("Dropping the unreadable record of an interrupted installation", read.error());
        std::remove(file.c_str());
        return Unit{};
    }
    if (!*read) return Unit{};
    const auto& pending = **read;
    const auto extensions = extensionsFolder();
    const auto target = extensions / pending.folder;
    const auto staging = extensions / pending.staging;
    const auto failure = [&](const KolvaneError& error) {
        return std::unexpected(error.wrapped("Could not finish the interrupted installation of " + target.string()));
    };

    if (PendingSwap::identityOf(target) == pending.identity) {
        // The new folder took its place: the catalogue follows it.
        auto manifest = readManifest(URL::fileURL(target, true));
        if (!manifest) return failure(manifest.error());
        if (auto installed = storage_->installExtension(*manifest, pending.installation); !installed)
            return failure(installed.error());
        logger().info("Finished the interrupted installation of " + target.string());
    } else {
        // It never did, or was put back: the catalogue was not changed. An old
        // folder moved aside goes back.
        const auto aside = asideOf(staging);
        if (!itemExists(target) && itemExists(aside) && std::rename(aside.c_str(), target.c_str()) != 0)
            return failure(KolvaneError::wrapping(makePOSIXError(errno, "Could not move " + aside.string() + " back")));
        logger().info("Dropped the interrupted installation of " + target.string());
    }
    if (std::remove(file.c_str()) != 0 && errno != ENOENT)
        return failure(KolvaneError::wrapping(makePOSIXError(errno, "Could not remove " + file.string())));
    return Unit{};
}

Result<Unit> ExtensionRegistry::swapIntoPlace(InterruptCleanup::Item staged, const URL& targetURL,
                                              const ExtensionManifest& manifest,
                                              const std::optional<ExtensionInstallation>& installation) {
    const auto staging = staged.path();
    const auto target = targetURL.filePath();
    const auto file = pendingFile();
    // Where the old folder went once the new one is in place: the interrupt
    // removes it from then on. The catalogue's change that follows is the
    // record's to finish when the process ends before it.
    std::optional<InterruptCleanup::Item> old;
    {
        // From the record to the swap, an interrupt waits: it finds the staged
        // copy still tracked, or the swap made and the old folder tracked.
        const auto writing = InterruptCleanup::lockForWriting();
        if (!writing) return std::unexpected(InterruptCleanup::interruptedError());
        const auto identity = PendingSwap::identityOf(staging);
        if (!identity)
            return std::unexpected(KolvaneError::wrapping(makePOSIXError(errno, "Could not read " + staging.string())));
        const PendingSwap pending{target.filename().string(), staging.filename().string(), *identity, installation};
        KOLVANE_TRY(pending.write(file));

        auto placed = placeFolder(staging, target, itemExists(target));
        if (!placed) {
            std::remove(file.c_str());
            return std::unexpected(placed.error());
        }
        staged.release(*writing);
        if (*placed) old = InterruptCleanup::track(**placed, *writing);
    }
    if (auto installed = storage_->installExtension(manifest, installation); !installed) {
        // Back as it was; if even that fails, the record lets the next process do
        // it. Interrupted meanwhile, the old folder is gone and the record makes
        // the next process finish the change instead.
        const auto writing = InterruptCleanup::lockForWriting();
        if (!writing) return std::unexpected(installed.error());
        const auto oldPath = old ? std::optional(old->path()) : std::nullopt;
        if (old) old->release(*writing);
        if (restoreFolder(staging, target, oldPath)) {
            std::remove(file.c_str());
            // The new copy is back at the staging name; it goes with this value.
            staged = InterruptCleanup::track(staging, *writing);
        }
        return std::unexpected(installed.error());
    }
    if (std::remove(file.c_str()) != 0)
        logger().warning("Could not remove the record of a finished installation",
                         *makePOSIXError(errno, file.string()));
    // The install has happened: an old copy left behind is only wasted space.
    if (old)
        if (const auto error = old->remove())
            logger().warning("Could not remove the replaced copy at " + old->path().string(),
                             *makePOSIXError(error.value(), old->path().string()));
    return Unit{};
}

} // namespace kolvane
