#pragma once
#include "KolvaneCommands/API/ExtensionsStorage.hpp"
#include "KolvaneCommands/Commands/ExtensionInstallation.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/FileLock.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace kolvane {

// The launcher's catalogue of installed extensions: answers questions about
// them from its storage, keeps the installed commands cached by key, stores
// preference values, prepares a package for launching, installs packages from
// zip archives and templates, and uninstalls extensions and commands.
//
// Installing and uninstalling return at once. Their work runs one operation at
// a time on the registry's own serial queue, and changes the installed folders
// and the catalogue under a lock file that other processes take too; each
// completion runs on the main
// thread after the cache has been rebuilt and didUpdateExtensionCommands
// posted. Work that starts after the registry is gone ends without a completion.
class ExtensionRegistry : public std::enable_shared_from_this<ExtensionRegistry> {
  public:
    using Preferences = ExtensionsStorage::Preferences;

    static constexpr std::size_t kFetchLimit = 1000;

    // `queue`: where the work of installing and uninstalling runs; a private
    // serial queue unless a test gives its own.
    static std::shared_ptr<ExtensionRegistry> make(std::shared_ptr<ExtensionsStorage> storage,
                                                   std::optional<DispatchQueue> queue = std::nullopt);

    // The cached commands; the first read builds the cache and returns them in
    // the storage's order, later reads in no defined order.
    std::vector<ExtensionCommand> allInstalledCommands();
    // The cached command under its key; never builds the cache.
    std::optional<ExtensionCommand> command(std::string_view key);
    // A failed fetch is logged and reads as nothing.
    std::vector<Extension> fetchAllExtensions();
    std::optional<ExtensionDetails> fetchExtension(const ExtensionId& id);
    Result<Unit> saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences);
    Result<Unit> saveCommandPreferences(const ExtensionCommand& command, const Preferences& preferences);
    // The package with the command as its launch command, carrying the stored
    // preferences (an empty list when the storage knows none), and its manifest
    // read from disk. Completes where the package loader does.
    void loadPackage(ExtensionPackage package, const ExtensionCommand& launchCommand,
                     Completion<ExtensionPackage> completion);

    void installPackage(ExtensionInstallation installation, Completion<ExtensionPackage> completion);
    // Without an installation the package is a development one ("dev"), in a
    // folder named after its manifest's name.
    void installPackage(URL archive, std::optional<ExtensionInstallation> installation,
                        Completion<ExtensionPackage> completion);
    // The same from a package folder that is already unpacked (its "package.json",
    // scripts and "assets"): a copy of it becomes the development package. The
    // folder itself stays as it is.
    void installFolder(URL folder, Completion<ExtensionPackage> completion);
    void uninstallPackage(ExtensionId id, Completion<Unit> completion);
    // Takes the extension along when this was its last installed command.
    void uninstallCommand(ExtensionCommand command, Completion<Unit> completion);

    // The identifiers of the templates in the module's bundle, in listing order.
    Result<std::vector<std::string>> templates() const;
    // The manifest of one of them, as the template holds it (its description says
    // what the template is for).
    Result<ExtensionManifest> templateManifest(const std::string& templateId) const;
    // A development copy of the template in `location`/`name`, a runnable copy in
    // the extensions folder, and a development record in the storage.
    void installTemplate(std::string templateId, std::string name, std::string description, URL location,
                         Completion<ExtensionPackage> completion);
    // Every whitespace character and "/" becomes "-"; then lowercased.
    static std::string sanitizedPackageName(std::string_view name);

    // Finishes, or undoes, a change of the installed folders that a process
    // killed between a folder's swap and the catalogue's change left halfway,
    // so that the catalogue describes what is on disk. Does nothing while
    // another process is changing them. Made registries do this once.
    Result<Unit> finishInterruptedChange();

    // What an installed archive may hold.
    void setArchiveLimits(PackageArchive::Limits limits);

    // Called on the registry's queue when an operation has waited for
    // kLockWaitNotice because another process holds the lock of the installed
    // folders, with that process's identifier when the lock file tells it.
    // Once per wait.
    using LockWaitNotice = std::function<void(std::optional<pid_t> holder)>;
    static constexpr std::chrono::milliseconds kLockWaitNotice{1000};
    void setLockWaitNotice(LockWaitNotice notice);

    ExtensionRegistry(std::shared_ptr<ExtensionsStorage> storage, DispatchQueue queue);

  private:
    std::vector<ExtensionCommand> fetchCommands(std::size_t limit);
    // Expects lock_ held: calls only the storage, never back into the registry.
    std::vector<ExtensionCommand> rebuildCommandsCacheLocked(std::size_t limit);
    // A fresh list of the installed commands, which also replaces the cache:
    // the work of an earlier operation may have changed the storage since the
    // cache was last built.
    std::vector<ExtensionCommand> refreshedCommands();
    PackageArchive::Limits archiveLimits() const;

    // Held while this process changes the installed folders and the catalogue:
    // taking it finishes an interrupted change and removes the staged copies
    // that killed processes left.
    Result<FileLock> lockInstalledExtensions();
    // Expects the lock held.
    Result<Unit> finishPendingSwap();
    // A fresh name beside the installed folder for building its new copy.
    static URL stagingURL(const URL& target);
    // A fresh staging name, tracked for the interrupt; nothing is made there yet.
    static Result<InterruptCleanup::Item> trackedStaging(const URL& target);
    // Puts the staged copy in place of the installed folder, then records the
    // manifest in the storage; when the storage refuses, the old folder goes
    // back. A process killed in between leaves a record that the next lock
    // holder finishes from. Expects the lock held; the staged copy is gone on
    // every path out of it, and an interrupt at any moment leaves neither it
    // nor the old folder behind.
    Result<Unit> swapIntoPlace(InterruptCleanup::Item staged, const URL& target, const ExtensionManifest& manifest,
                               const std::optional<ExtensionInstallation>& installation);

    Result<ExtensionPackage> installWork(const URL& archive, const std::optional<ExtensionInstallation>& installation);
    Result<ExtensionPackage> installFolderWork(const URL& root,
                                               const std::optional<ExtensionInstallation>& installation);
    Result<Unit> uninstallPackageWork(const ExtensionId& id);
    Result<Unit> uninstallCommandWork(const ExtensionCommand& command);
    Result<ExtensionPackage> installTemplateWork(const std::string& templateId, const std::string& name,
                                                 const std::string& description, const URL& location);

    // Schedules the completion on the main thread: rebuild the cache and post the
    // notification when the registry still exists, then complete, a failure
    // wrapped under the message.
    template <typename T>
    static void complete(std::weak_ptr<ExtensionRegistry> registry, Result<T> result, std::string failureMessage,
                         Completion<T> completion);

    const std::shared_ptr<ExtensionsStorage> storage_;
    const DispatchQueue queue_;

    mutable std::mutex lock_;
    // Guarded by lock_, like the fields below.
    std::optional<std::unordered_map<std::string, ExtensionCommand>> commandsByKey_;
    PackageArchive::Limits archiveLimits_;
    LockWaitNotice lockWaitNotice_;
};

} // namespace kolvane
