/*
 * Installs packages from a zip archive or a folder and uninstalls whole extensions or single
 * commands. The public methods move the work to the registry's queue and pass its result to
 * complete(). An archive is unpacked into a temporary folder and then takes the same path as a
 * folder: read the manifest, check the scripts, build the new folder, swap it in. Installed
 * extensions change under the lock from lockInstalledExtensions(), held until the working method
 * returns. Uninstalling updates the storage before it touches files.
 */
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry+Install.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Helpers/MarkedFolder.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Text/CaseMapping.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace fs = std::filesystem;

namespace {

// A manifest is a few kilobytes; more is no manifest, and is not read into memory.
constexpr std::uint64_t kManifestLimit = 4 * 1024 * 1024;

} // namespace

Result<ExtensionManifest> readManifest(const URL& folder) {
    const auto file = folder.filePath() / "package.json";
    const auto unreadable = [&] { return std::unexpected(KolvaneError("Could not read " + file.string())); };
    const auto tooLarge = [] {
        return std::unexpected(
            KolvaneError(fmt::format("The manifest package.json is larger than {} bytes", kManifestLimit)));
    };
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer, O_NOCTTY
    // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    // The type is asked of the open descriptor, not of the path, so it belongs to the very file
    // that is read below even if the path is replaced meanwhile.
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return unreadable();
    if (static_cast<std::uint64_t>(status.st_size) > kManifestLimit) return tooLarge();
    // Read until the end, or until the text passes the limit (a file that grew since).
    std::string text;
    char buffer[64 * 1024];
    // A file of exactly 4194304 bytes passes: the loop runs once more, reads 0 and ends. One byte
    // more also ends the loop, but is refused below. The text can pass the limit by at most one
    // buffer, 65536 bytes.
    while (text.size() <= kManifestLimit) {
        const auto got = ::read(descriptor.get(), buffer, sizeof buffer);
        // A signal arrived before any data did, so the read is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadable();
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.size() > kManifestLimit) return tooLarge();
    auto manifest = ExtensionManifest::fromJSON(text);
    if (!manifest) return std::unexpected(KolvaneError::wrapping(manifest.error()));
    return std::move(*manifest);
}

void removePackageDirectory(const ExtensionPackage& package) {
    const auto folder = package.url.filePath();
    std::error_code ignored;
    if (isPlainPathComponent(package.url.lastPathComponent())) fs::remove_all(folder, ignored);
    const auto parent = folder.parent_path();
    // For ".../notes/1234" of the extension "notes", the parent "notes" goes too once it is empty;
    // a parent of another name is left alone.
    if (parent.filename().string() != package.id.name) return;
    // is_empty() clears the error when it succeeds, so a failed removal above does not count here.
    // fs::remove() does not delete a folder that has gained an item since the test.
    if (fs::is_empty(parent, ignored) && !ignored) fs::remove(parent, ignored);
}

void ExtensionRegistry::installPackage(ExtensionInstallation installation, Completion<ExtensionPackage> completion) {
    // Copied first, because the installation is moved in the same call that needs its URL.
    auto archive = installation.packageURL;
    installPackage(std::move(archive), std::move(installation), std::move(completion));
}

void ExtensionRegistry::installPackage(URL archive, std::optional<ExtensionInstallation> installation,
                                       Completion<ExtensionPackage> completion) {
    if (CaseMapping::lowercased(archive.pathExtension()) != "zip") {
        // Posted instead of called, so that the completion does not run inside installPackage() on
        // this early path either.
        mainAsync(0, [completion = std::move(completion)]() mutable {
            completion(std::unexpected(KolvaneError("Package must be a zip archive")));
        });
        return;
    }
    logger().info("Installing package");
    // The weak reference lets the registry go away while work is queued; the work then ends
    // without calling the completion.
    queue_.async([weak = weak_from_this(), archive = std::move(archive), installation = std::move(installation),
                  completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto result = self->installWork(archive, installation);
        self.reset();
        complete(std::move(weak), std::move(result), "Could not install package: " + archive.absoluteString(),
                 std::move(completion));
    });
}

Result<ExtensionPackage> ExtensionRegistry::installWork(const URL& archive,
                                                        const std::optional<ExtensionInstallation>& installation) {
    const auto limits = archiveLimits();
    const auto package = KOLVANE_TRY(PackageArchive::open(archive.filePath()));
    // Nothing is unpacked from an archive whose directory already shows it unsafe.
    KOLVANE_TRY(package.checkEntries(limits));
    const auto temporary = KOLVANE_TRY(MarkedFolder::makeTemporary("unpack"));
    KOLVANE_TRY(package.unpack(temporary.path(), limits));
    KOLVANE_TRY(PackageArchive::checkUnpacked(temporary.path(), limits));
    // The root lies in the temporary folder, which must therefore stay in scope until
    // installFolderWork() has copied it.
    const auto root = KOLVANE_TRY(PackageArchive::packageRoot(URL::fileURL(temporary.path(), true)));
    return installFolderWork(root, installation);
}

void ExtensionRegistry::installFolder(URL folder, Completion<ExtensionPackage> completion) {
    logger().info("Installing package folder");
    queue_.async([weak = weak_from_this(), folder = std::move(folder), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // Without catalogue data the identity becomes a development one, and the folder takes the
        // manifest's name.
        auto result = self->installFolderWork(folder, std::nullopt);
        self.reset();
        complete(std::move(weak), std::move(result), "Could not install package: " + folder.absoluteString(),
                 std::move(completion));
    });
}

Result<ExtensionPackage>
ExtensionRegistry::installFolderWork(const URL& root, const std::optional<ExtensionInstallation>& installation) {
    auto manifest = KOLVANE_TRY(readManifest(root));
    // What is installed must run: the old installation stays unless it can.
    KOLVANE_TRY(PackageArchive::checkCommandScripts(root.filePath(), manifest));

    const std::optional<std::string> uuid = installation ? std::optional(installation->uuid) : std::nullopt;
    // For the manifest name "notes", the UUID "1234" gives "notes__1234" and the folder
    // "extensions/1234"; no UUID gives "notes__dev" and "extensions/notes".
    ExtensionId id(manifest.name, uuid);
    KOLVANE_TRY(plainPathComponent(uuid ? *uuid : manifest.name, "folder name"));
    const auto target = KOLVANE_TRY(ExtensionPackage::packageURL(id));

    // The new folder is built beside the installed one and swapped in; only
    // then does the catalogue change, and a refusal puts the old folder back.
    const auto lock = KOLVANE_TRY(lockInstalledExtensions());
    auto staged = KOLVANE_TRY(trackedStaging(target));
    KOLVANE_TRY(copyItemInterruptibly(root, URL::fileURL(staged.path(), true)));
    KOLVANE_TRY(swapIntoPlace(std::move(staged), target, manifest, installation));
    // The returned package carries no manifest, although one was read above.
    return ExtensionPackage(std::move(id), target);
}

void ExtensionRegistry::uninstallPackage(ExtensionId id, Completion<Unit> completion) {
    logger().info("Uninstalling package: " + id.rawValue());
    queue_.async([weak = weak_from_this(), id = std::move(id), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto result = self->uninstallPackageWork(id);
        self.reset();
        complete(std::move(weak), std::move(result), "Could not uninstall package: " + id.rawValue(),
                 std::move(completion));
    });
}

Result<Unit> ExtensionRegistry::uninstallPackageWork(const ExtensionId& id) {
    const auto lock = KOLVANE_TRY(lockInstalledExtensions());
    std::vector<ExtensionCommand> commands;
    // Collected before the storage forgets the extension, since the loop that needs them comes
    // after that.
    for (auto& command : refreshedCommands())
        if (command.extension.id() == id) commands.push_back(std::move(command));
    // The storage goes first: a refusal leaves the catalogue, the stored data
    // and the files as they were.
    KOLVANE_TRY(storage_->uninstallExtension(id));
    for (const auto& command : commands)
        KolvaneAPI::shared()->uninstallCommand(command);
    // An identity that gives no folder name leaves no folder to remove, and the uninstall still
    // succeeds.
    if (auto package = ExtensionPackage::make(id)) removePackageDirectory(*package);
    return Unit{};
}

void ExtensionRegistry::uninstallCommand(ExtensionCommand command, Completion<Unit> completion) {
    logger().info("Uninstalling command: " + command.id().rawValue());
    queue_.async([weak = weak_from_this(), command = std::move(command), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto result = self->uninstallCommandWork(command);
        self.reset();
        complete(std::move(weak), std::move(result), "Could not uninstall command: " + command.id().rawValue(),
                 std::move(completion));
    });
}

Result<Unit> ExtensionRegistry::uninstallCommandWork(const ExtensionCommand& command) {
    const ExtensionId extensionId = command.extension.id();
    const auto lock = KOLVANE_TRY(lockInstalledExtensions());
    // Counted before the storage drops the command, so a listed command is included. With 3, just
    // the command leaves the storage. With 1, the stored data, the extension's entry and its
    // folder go as well. With 0, when the catalogue lists none, uninstallCommand() of the API
    // still runs, but the extension's entry and folder are not touched.
    std::size_t count = 0;
    for (const auto& installed : refreshedCommands())
        if (installed.extension.id() == extensionId) ++count;
    KOLVANE_TRY(storage_->uninstallCommand(command));
    // The extension's stored data belongs to all its commands: it goes with the last.
    if (count <= 1) KolvaneAPI::shared()->uninstallCommand(command);
    if (count != 1) return Unit{};
    KOLVANE_TRY(storage_->uninstallExtension(extensionId));
    if (auto package = ExtensionPackage::make(extensionId)) removePackageDirectory(*package);
    return Unit{};
}

} // namespace kolvane
