#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry+Install.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Extensions/Process+Additions.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Text/CaseMapping.hpp"

#include <fstream>
#include <sstream>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace fs = std::filesystem;

namespace {

// Removes the private folder of one installation on every path out of it.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(URL url) : url_(std::move(url)) {}
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(url_.filePath(), ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const URL& url() const { return url_; }

  private:
    URL url_;
};

// The first top-level entry of the unpacked archive, hidden ones skipped.
Result<URL> packageRoot(const URL& folder) {
    const auto missing = [&] {
        return std::unexpected(KolvaneError("Could not get archive path at: " + folder.absoluteString()));
    };
    std::error_code error;
    fs::directory_iterator listing(folder.filePath(), error);
    if (error) return missing();
    for (const auto& entry : listing) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        const auto status = entry.symlink_status(error);
        if (error || !fs::is_directory(status))
            return std::unexpected(KolvaneError("The top-level entry \"" + name +
                                                "\" of the archive is not a folder: a package is one folder"));
        return URL::fileURL(entry.path(), true);
    }
    return missing();
}

} // namespace

Result<ExtensionManifest> readManifest(const URL& folder) {
    const auto file = folder.filePath() / "package.json";
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    if (stream) text << stream.rdbuf();
    if (!stream) return std::unexpected(KolvaneError("Could not read " + file.string()));
    auto manifest = ExtensionManifest::fromJSON(text.str());
    if (!manifest) return std::unexpected(KolvaneError::wrapping(manifest.error()));
    return std::move(*manifest);
}

void removePackageDirectory(const ExtensionPackage& package) {
    const auto folder = package.url.filePath();
    std::error_code ignored;
    if (isPlainPathComponent(package.url.lastPathComponent())) fs::remove_all(folder, ignored);
    const auto parent = folder.parent_path();
    if (parent.filename().string() != package.id.name) return;
    if (fs::is_empty(parent, ignored) && !ignored) fs::remove(parent, ignored);
}

void ExtensionRegistry::installPackage(ExtensionInstallation installation, Completion<ExtensionPackage> completion) {
    auto archive = installation.packageURL;
    installPackage(std::move(archive), std::move(installation), std::move(completion));
}

void ExtensionRegistry::installPackage(URL archive, std::optional<ExtensionInstallation> installation,
                                       Completion<ExtensionPackage> completion) {
    if (CaseMapping::lowercased(archive.pathExtension()) != "zip") {
        mainAsync(0, [completion = std::move(completion)]() mutable {
            completion(std::unexpected(KolvaneError("Package must be a zip archive")));
        });
        return;
    }
    logger().info("Installing package");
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
    // Nothing is unpacked from an archive whose directory already shows it unsafe.
    KOLVANE_TRY(PackageArchive::checkEntries(archive.filePath(), limits));
    const TemporaryFolder temporary(KOLVANE_TRY(createTemporaryDirectory()));
    KOLVANE_TRY(syncUnzip(archive, temporary.url()));
    KOLVANE_TRY(PackageArchive::checkUnpacked(temporary.url().filePath(), limits));
    const auto root = KOLVANE_TRY(packageRoot(temporary.url()));
    auto manifest = KOLVANE_TRY(readManifest(root));

    const std::optional<std::string> uuid = installation ? std::optional(installation->uuid) : std::nullopt;
    ExtensionId id(manifest.name, uuid);
    KOLVANE_TRY(plainPathComponent(uuid ? *uuid : manifest.name, "folder name"));
    const auto target = KOLVANE_TRY(ExtensionPackage::packageURL(id));

    // The new folder is built beside the installed one and swapped in; only
    // then does the catalogue change, and a refusal puts the old folder back.
    const auto lock = KOLVANE_TRY(lockInstalledExtensions());
    const auto staging = stagingURL(target);
    if (auto copied = copyItem(root, staging); !copied) {
        std::error_code ignored;
        fs::remove_all(staging.filePath(), ignored);
        return std::unexpected(copied.error());
    }
    KOLVANE_TRY(swapIntoPlace(staging, target, manifest, installation));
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
    for (auto& command : refreshedCommands())
        if (command.extension.id() == id) commands.push_back(std::move(command));
    // The storage goes first: a refusal leaves the catalogue, the stored data
    // and the files as they were.
    KOLVANE_TRY(storage_->uninstallExtension(id));
    for (const auto& command : commands)
        KolvaneAPI::shared()->uninstallCommand(command);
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
