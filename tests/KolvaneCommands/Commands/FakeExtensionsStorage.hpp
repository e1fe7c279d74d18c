/*
 * Stands in for the real extension storage in the registry tests. Each requirement takes the one
 * mutex, passes through record(), which notes the call and may refuse it, and only then reads or
 * changes the lists, so a refused call is counted but changes nothing. Tests fill it directly with
 * add() and addCommands(), or through installExtension(), which turns a manifest into an entry
 * with details(). The two unlimited fetches forward to the limited ones and are recorded under the
 * names of those.
 */
#pragma once
#include "KolvaneCommands/API/ExtensionsStorage.hpp"
#include "KolvaneCommands/Commands/ExtensionInstallation.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// A catalogue in memory that records what the registry asks of it and can be
// told to refuse a requirement. Safe from any thread.
class FakeExtensionsStorage final : public ExtensionsStorage {
  public:
    // Requirements by name ("installExtension", "uninstallCommand", ...); a
    // listed one fails with "<name> refused".
    std::vector<std::string> refusing;
    // Runs at the start of installExtension (outside the storage's lock).
    std::function<void()> onInstall;

    // Builds the entry that an install of this manifest would store; installExtension() uses it
    // too. The uuid goes into the extension and into each command. Without one, the identifiers
    // get the "__dev" form that the tests expect.
    static ExtensionDetails details(const ExtensionManifest& manifest, std::optional<std::string> uuid) {
        ExtensionDetails details;
        details.extension = Extension{uuid, manifest.name, manifest.title, manifest.icon, std::nullopt};
        details.preferences = manifest.preferences;
        for (const auto& command : manifest.commands)
            details.commands.push_back(
                ExtensionCommandDetails{ExtensionCommand{details.extension, uuid, command.name, command.title,
                                                         command.description, command.icon, std::nullopt, command.mode},
                                        command.preferences});
        return details;
    }

    // Appends without looking for an entry with the same identifier, and leaves no trace in
    // calls().
    void add(ExtensionDetails details) {
        std::lock_guard guard(mutex_);
        extensions_.push_back(std::move(details));
    }
    // Adds commands as they are, even with keys that another command has.
    void addCommands(std::vector<ExtensionCommand> commands) {
        // Sets the whole list: a second call replaces what the first one gave.
        std::lock_guard guard(mutex_);
        extraCommands_ = std::move(commands);
    }
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // Takes no lock of its own, because calls() does and std::mutex must not be locked twice by
    // one thread. Refused calls are included.
    std::size_t count(std::string_view call) const {
        const auto all = calls();
        return static_cast<std::size_t>(std::ranges::count(all, call));
    }
    // Reads the list directly, so a check in a test is neither recorded nor refused.
    bool knows(const ExtensionId& id) const {
        std::lock_guard guard(mutex_);
        return std::ranges::any_of(extensions_, [&](const auto& entry) { return entry.extension.id() == id; });
    }
    // Absent until an install has been accepted. A refused one leaves the previous manifest in
    // place.
    std::optional<ExtensionManifest> lastInstalled() const {
        std::lock_guard guard(mutex_);
        return lastInstalled_;
    }

    // Must not lock before forwarding, since fetchCommands() takes the same mutex.
    Result<std::vector<ExtensionCommand>> fetchAllCommands() override {
        return fetchCommands(std::numeric_limits<std::size_t>::max());
    }
    // Commands of the extensions come first, in the order they were added, then the extra ones.
    // The limit covers both together: two and two with a limit of 3 leave out the last extra
    // command.
    Result<std::vector<ExtensionCommand>> fetchCommands(std::size_t limit) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("fetchCommands"));
        std::vector<ExtensionCommand> commands;
        for (const auto& entry : extensions_)
            for (const auto& command : entry.commands)
                if (commands.size() < limit) commands.push_back(command.command);
        for (const auto& command : extraCommands_)
            if (commands.size() < limit) commands.push_back(command);
        return commands;
    }
    Result<std::vector<Extension>> fetchAllExtensions() override {
        return fetchExtensions(std::numeric_limits<std::size_t>::max());
    }
    // Removes every command with this identifier from both lists. The extension itself stays even
    // when it has no commands left, and an unknown command is no error.
    Result<Unit> uninstallCommand(const ExtensionCommand& command) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("uninstallCommand"));
        for (auto& entry : extensions_)
            std::erase_if(entry.commands, [&](const auto& known) { return known.command.id() == command.id(); });
        std::erase_if(extraCommands_, [&](const auto& known) { return known.id() == command.id(); });
        return Unit{};
    }
    Result<std::vector<Extension>> fetchExtensions(std::size_t limit) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("fetchExtensions"));
        std::vector<Extension> extensions;
        for (const auto& entry : extensions_)
            if (extensions.size() < limit) extensions.push_back(entry.extension);
        return extensions;
    }
    // An unknown identifier is a success with an empty optional. Only a refusal gives an error.
    Result<std::optional<ExtensionDetails>> fetchExtension(const ExtensionId& id) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("fetchExtension"));
        for (const auto& entry : extensions_)
            if (entry.extension.id() == id) return std::optional(entry);
        return std::optional<ExtensionDetails>();
    }
    Result<Unit> installExtension(const ExtensionManifest& manifest,
                                  const std::optional<ExtensionInstallation>& installation) override {
        // Called even if the install is then refused. As the lock is not yet held, the hook may
        // call the storage itself.
        if (onInstall) onInstall();
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("installExtension"));
        auto entry = details(manifest, installation ? std::optional(installation->uuid) : std::nullopt);
        // An entry with the same identifier is replaced, along with the preferences saved in it,
        // and the new one goes to the end of the list.
        std::erase_if(extensions_, [&](const auto& known) { return known.extension.id() == entry.extension.id(); });
        extensions_.push_back(std::move(entry));
        lastInstalled_ = manifest;
        return Unit{};
    }
    // Succeeds without effect if no entry has this identifier.
    Result<Unit> saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("saveExtensionPreferences"));
        for (auto& entry : extensions_)
            if (entry.extension.id() == id) entry.preferences = preferences;
        return Unit{};
    }
    // Looks only at commands that belong to an extension; the extra ones have no place for
    // preferences.
    Result<Unit> saveCommandPreferences(const ExtensionCommand& command, const Preferences& preferences) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("saveCommandPreferences"));
        for (auto& entry : extensions_)
            for (auto& known : entry.commands)
                if (known.command.id() == command.id()) known.preferences = preferences;
        return Unit{};
    }
    // Leaves the extra commands alone, even those that name this extension.
    Result<Unit> uninstallExtension(const ExtensionId& id) override {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(record("uninstallExtension"));
        std::erase_if(extensions_, [&](const auto& known) { return known.extension.id() == id; });
        return Unit{};
    }

  private:
    // The caller must hold mutex_. The name is stored before the refusal is decided, which is why
    // count() also sees refused calls.
    Result<Unit> record(std::string name) {
        calls_.push_back(name);
        if (std::ranges::find(refusing, name) != refusing.end())
            return std::unexpected(KolvaneError(name + " refused"));
        return Unit{};
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    // Guarded by mutex_, like the fields below.
    std::vector<ExtensionDetails> extensions_;
    // Bare commands without an entry in extensions_, which is what lets a test have two with the
    // same key.
    std::vector<ExtensionCommand> extraCommands_;
    std::vector<std::string> calls_;
    std::optional<ExtensionManifest> lastInstalled_;
};

} // namespace kolvane::test
