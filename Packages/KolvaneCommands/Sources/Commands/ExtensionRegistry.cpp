/*
 * Answers reads straight from the storage on the caller's thread, except for the installed
 * commands, which come from a map that stays unset until something builds it. The non-recursive
 * lock_ guards that map, the archive limits and the wait notice, so a method that holds it may
 * only call helpers that don't take it. Failed reads are logged and become empty results, while
 * preference writes hand their Result to the caller. An operation ends in complete(), which
 * rebuilds the map on the main thread before observers and the caller hear of the outcome.
 */
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"

#include "KolvaneCommands/Commands/DidUpdateExtensionCommands.hpp"
#include "KolvaneCommands/Commands/PackageLoader.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

std::shared_ptr<ExtensionRegistry> ExtensionRegistry::make(std::shared_ptr<ExtensionsStorage> storage,
                                                           std::optional<DispatchQueue> queue) {
    if (!queue) queue.emplace("com.kolvane.commands.ExtensionRegistry", QoS::userInitiated);
    // Recovery needs a fully constructed object, so it runs here and not in the constructor; if it
    // fails, the registry is still returned.
    auto registry = std::make_shared<ExtensionRegistry>(std::move(storage), std::move(*queue));
    // A process killed halfway through an install must not leave the catalogue
    // describing a folder that is not there for whoever reads it next.
    if (auto finished = registry->finishInterruptedChange(); !finished)
        logger().error("Could not finish an interrupted installation", finished.error());
    return registry;
}

ExtensionRegistry::ExtensionRegistry(std::shared_ptr<ExtensionsStorage> storage, DispatchQueue queue)
    : storage_(std::move(storage)), queue_(std::move(queue)) {}

std::vector<ExtensionCommand> ExtensionRegistry::fetchCommands(std::size_t limit) {
    auto commands = storage_->fetchCommands(limit);
    if (!commands) {
        logger().error("Could not fetch commands", commands.error());
        return {};
    }
    return std::move(*commands);
}

// Calls fetchCommands(), which takes no lock, because lock_ is already held here. A failed fetch
// arrives as an empty list and also replaces the map, which then counts as built.
std::vector<ExtensionCommand> ExtensionRegistry::rebuildCommandsCacheLocked(std::size_t limit) {
    auto commands = fetchCommands(limit);
    std::unordered_map<std::string, ExtensionCommand> byKey;
    // With duplicate keys the last command wins in the map, while the returned list keeps them
    // all.
    for (const auto& command : commands)
        byKey.insert_or_assign(command.key(), command);
    commandsByKey_ = std::move(byKey);
    return commands;
}

std::vector<ExtensionCommand> ExtensionRegistry::refreshedCommands() {
    std::lock_guard guard(lock_);
    return rebuildCommandsCacheLocked(kFetchLimit);
}

std::vector<ExtensionCommand> ExtensionRegistry::allInstalledCommands() {
    std::lock_guard guard(lock_);
    // Only an unset map triggers a fetch; an empty one is a valid answer.
    if (!commandsByKey_) return rebuildCommandsCacheLocked(kFetchLimit);
    std::vector<ExtensionCommand> commands;
    commands.reserve(commandsByKey_->size());
    for (const auto& [key, command] : *commandsByKey_)
        commands.push_back(command);
    return commands;
}

std::optional<ExtensionCommand> ExtensionRegistry::command(std::string_view key) {
    std::lock_guard guard(lock_);
    if (!commandsByKey_) return std::nullopt;
    // The map's default hash accepts only std::string, hence the temporary key.
    auto found = commandsByKey_->find(std::string(key));
    if (found == commandsByKey_->end()) return std::nullopt;
    return found->second;
}

std::vector<Extension> ExtensionRegistry::fetchAllExtensions() {
    auto extensions = storage_->fetchExtensions(kFetchLimit);
    if (!extensions) {
        logger().error("Could not fetch all extensions", extensions.error());
        return {};
    }
    return std::move(*extensions);
}

std::optional<ExtensionDetails> ExtensionRegistry::fetchExtension(const ExtensionId& id) {
    auto details = storage_->fetchExtension(id);
    if (!details) {
        logger().error("Could not fetch extension: " + id.rawValue(), details.error());
        return std::nullopt;
    }
    return std::move(*details);
}

Result<Unit> ExtensionRegistry::saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) {
    return storage_->saveExtensionPreferences(id, preferences);
}

Result<Unit> ExtensionRegistry::saveCommandPreferences(const ExtensionCommand& command,
                                                       const Preferences& preferences) {
    return storage_->saveCommandPreferences(command, preferences);
}

void ExtensionRegistry::loadPackage(ExtensionPackage package, const ExtensionCommand& launchCommand,
                                    Completion<ExtensionPackage> completion) {
    // Stays empty when either the extension or its command is unknown to the storage, so launching
    // goes on without preferences.
    std::vector<ExtensionPreference> preferences;
    if (auto details = fetchExtension(launchCommand.extension.id()))
        if (auto merged = details->preferencesForCommand(launchCommand.id()))
            for (auto& entry : *merged)
                preferences.push_back(std::move(entry.preference));
    package.launchCommand = ExtensionLaunchCommand(launchCommand.id(), std::move(preferences));
    PackageLoader().loadManifest(std::move(package), std::move(completion));
}

void ExtensionRegistry::setArchiveLimits(PackageArchive::Limits limits) {
    std::lock_guard guard(lock_);
    archiveLimits_ = limits;
}

void ExtensionRegistry::setLockWaitNotice(LockWaitNotice notice) {
    std::lock_guard guard(lock_);
    lockWaitNotice_ = std::move(notice);
}

// Returns a copy made under the lock, so the caller can go on using it while setArchiveLimits()
// replaces the field.
PackageArchive::Limits ExtensionRegistry::archiveLimits() const {
    std::lock_guard guard(lock_);
    return archiveLimits_;
}

template <typename T>
void ExtensionRegistry::complete(std::weak_ptr<ExtensionRegistry> registry, Result<T> result,
                                 std::string failureMessage, Completion<T> completion) {
    // The weak pointer keeps a pending completion from prolonging the registry's life; the
    // completion itself runs even when the registry is gone by then.
    mainAsync(0, [registry = std::move(registry), result = std::move(result), message = std::move(failureMessage),
                  completion = std::move(completion)]() mutable {
        if (auto self = registry.lock()) {
            // Runs for failures as well as successes. It comes before the post so that an observer
            // reading the cache finds the new commands, and it has released lock_ by then, so
            // observers may call back into the registry.
            self->refreshedCommands();
            NotificationCenter::defaultCenter()->post(std::string(didUpdateExtensionCommands));
        }
        if (result)
            completion(std::move(result));
        else
            completion(std::unexpected(KolvaneError::wrapping(result.error(), std::move(message))));
    });
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here; a completion with another type needs its own line.
template void ExtensionRegistry::complete(std::weak_ptr<ExtensionRegistry>, Result<ExtensionPackage>, std::string,
                                          Completion<ExtensionPackage>);
template void ExtensionRegistry::complete(std::weak_ptr<ExtensionRegistry>, Result<Unit>, std::string,
                                          Completion<Unit>);

} // namespace kolvane
