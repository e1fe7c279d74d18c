/*
 * Keeps the catalogue in one vector behind one mutex. Lookups go by identity through find, and the
 * fetches hand out copies, so a caller changes the catalogue only by saving, installing or
 * uninstalling. The mutex is not recursive: methods that merely forward to another public method
 * leave the locking to it.
 */
#include "launcher/InMemoryExtensionsStorage.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kolvane::launcher {

namespace {

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

} // namespace

ExtensionDetails InMemoryExtensionsStorage::details(const ExtensionManifest& manifest) {
    ExtensionDetails details;
    // Comes before the commands because each of them is built with this extension; that is how a
    // save or an uninstall finds the owner from the command alone. The time is that of the call,
    // so installing again renews it.
    details.extension =
        Extension{std::nullopt, manifest.name, manifest.title, manifest.icon, std::chrono::system_clock::now()};
    details.preferences = manifest.preferences;
    for (const auto& command : manifest.commands) {
        ExtensionCommand entry{details.extension,
                               std::nullopt,
                               command.name,
                               command.title,
                               command.description,
                               command.icon,
                               ExtensionCommand::joinedKeywords(command.keywords),
                               command.mode};
        // The command's own list is kept apart from the extension's; they are not merged here.
        details.commands.push_back(ExtensionCommandDetails{std::move(entry), command.preferences});
    }
    return details;
}

// Takes no lock itself: the caller must hold the mutex for the search and for as long as it uses
// the iterator, since an install or uninstall can invalidate it.
std::vector<ExtensionDetails>::iterator InMemoryExtensionsStorage::find(const ExtensionId& id) {
    return std::ranges::find_if(extensions_, [&](const ExtensionDetails& entry) { return entry.extension.id() == id; });
}

Result<std::vector<ExtensionCommand>> InMemoryExtensionsStorage::fetchAllCommands() {
    // The largest size stands for "no limit".
    return fetchCommands(std::numeric_limits<std::size_t>::max());
}

Result<std::vector<ExtensionCommand>> InMemoryExtensionsStorage::fetchCommands(std::size_t limit) {
    std::lock_guard guard(mutex_);
    std::vector<ExtensionCommand> commands;
    for (const auto& entry : extensions_)
        for (const auto& command : entry.commands) {
            // The limit counts across extensions: with two extensions of two commands each, a
            // limit of 3 gives both commands of the first and one of the second. Testing before
            // adding makes a limit of 0 give an empty list.
            if (commands.size() == limit) return commands;
            commands.push_back(command.command);
        }
    return commands;
}

Result<std::vector<Extension>> InMemoryExtensionsStorage::fetchAllExtensions() {
    return fetchExtensions(std::numeric_limits<std::size_t>::max());
}

Result<std::vector<Extension>> InMemoryExtensionsStorage::fetchExtensions(std::size_t limit) {
    std::lock_guard guard(mutex_);
    std::vector<Extension> extensions;
    for (const auto& entry : extensions_) {
        if (extensions.size() == limit) break;
        extensions.push_back(entry.extension);
    }
    return extensions;
}

Result<Unit> InMemoryExtensionsStorage::uninstallCommand(const ExtensionCommand& command) {
    std::lock_guard guard(mutex_);
    auto extension = find(command.extension.id());
    if (extension != extensions_.end()) {
        auto removed = std::ranges::remove_if(extension->commands, [&](const ExtensionCommandDetails& entry) {
            return entry.command.id() == command.id();
        });
        // remove_if only moves the kept commands forward and returns the leftover tail, which
        // still has to be erased. An empty tail means that no command matched, and the call ends
        // in the same failure as an unknown extension. An extension that loses its last command
        // stays in the catalogue.
        if (!removed.empty()) {
            extension->commands.erase(removed.begin(), removed.end());
            return Unit{};
        }
    }
    return failure("No command with id: " + command.id().rawValue());
}

Result<std::optional<ExtensionDetails>> InMemoryExtensionsStorage::fetchExtension(const ExtensionId& id) {
    std::lock_guard guard(mutex_);
    auto found = find(id);
    // An unknown extension is a success without a value, not a failure, so callers have to test
    // both levels, as DevelopmentPackage::make does.
    if (found == extensions_.end()) return std::optional<ExtensionDetails>();
    return std::optional<ExtensionDetails>(*found);
}

Result<Unit> InMemoryExtensionsStorage::installExtension(const ExtensionManifest& manifest,
                                                         const std::optional<ExtensionInstallation>&) {
    return install(manifest);
}

Result<Unit> InMemoryExtensionsStorage::install(const ExtensionManifest& manifest) {
    // Built before the lock is taken, as it needs only the manifest.
    auto entry = details(manifest);
    std::lock_guard guard(mutex_);
    // A replaced extension keeps its place in the order but loses the preference values saved for
    // it and its commands; a new one goes to the end.
    if (auto found = find(entry.extension.id()); found != extensions_.end())
        *found = std::move(entry);
    else
        extensions_.push_back(std::move(entry));
    return Unit{};
}

Result<Unit> InMemoryExtensionsStorage::saveExtensionPreferences(const ExtensionId& id,
                                                                 const Preferences& preferences) {
    std::lock_guard guard(mutex_);
    auto found = find(id);
    if (found == extensions_.end()) return failure("No extension with id: " + id.rawValue());
    // Replaces the whole list without merging, so the caller must pass the preferences it did not
    // change as well.
    found->preferences = preferences;
    return Unit{};
}

Result<Unit> InMemoryExtensionsStorage::saveCommandPreferences(const ExtensionCommand& command,
                                                               const Preferences& preferences) {
    std::lock_guard guard(mutex_);
    auto extension = find(command.extension.id());
    if (extension != extensions_.end()) {
        for (auto& entry : extension->commands) {
            // The first command with this identity takes the list, and the search ends there.
            if (entry.command.id() != command.id()) continue;
            entry.preferences = preferences;
            return Unit{};
        }
    }
    return failure("No command with id: " + command.id().rawValue());
}

Result<Unit> InMemoryExtensionsStorage::uninstallExtension(const ExtensionId& id) {
    std::lock_guard guard(mutex_);
    auto found = find(id);
    // Unlike fetchExtension, this treats an unknown extension as a failure.
    if (found == extensions_.end()) return failure("No extension with id: " + id.rawValue());
    // Its commands and preferences go with it, as they are part of the entry; the other extensions
    // keep their order.
    extensions_.erase(found);
    return Unit{};
}

} // namespace kolvane::launcher
