#pragma once
#include "KolvaneCommands/API/ExtensionsStorage.hpp"

#include <cstddef>
#include <mutex>
#include <vector>

namespace kolvane::launcher {

// The launcher's catalogue of extensions, commands and preferences, kept in
// memory for the life of the process. Extensions keep the order in which they
// were installed, commands the order of their manifest. Safe from any thread.
class InMemoryExtensionsStorage final : public ExtensionsStorage {
  public:
    // The catalogue entry of a manifest: a development extension (no identifier),
    // its commands and the preference lists that the manifest declares.
    static ExtensionDetails details(const ExtensionManifest& manifest);

    Result<std::vector<ExtensionCommand>> fetchAllCommands() override;
    Result<std::vector<ExtensionCommand>> fetchCommands(std::size_t limit) override;
    Result<std::vector<Extension>> fetchAllExtensions() override;
    Result<Unit> uninstallCommand(const ExtensionCommand& command) override;
    Result<std::vector<Extension>> fetchExtensions(std::size_t limit) override;
    Result<std::optional<ExtensionDetails>> fetchExtension(const ExtensionId& id) override;
    // install(manifest): the installation's catalogue data is not kept, every
    // extension installed here is a development one.
    Result<Unit> installExtension(const ExtensionManifest& manifest,
                                  const std::optional<ExtensionInstallation>& installation) override;
    // Adds the manifest's extension, replacing one of the same identity.
    Result<Unit> install(const ExtensionManifest& manifest);
    Result<Unit> saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) override;
    Result<Unit> saveCommandPreferences(const ExtensionCommand& command, const Preferences& preferences) override;
    Result<Unit> uninstallExtension(const ExtensionId& id) override;

  private:
    std::vector<ExtensionDetails>::iterator find(const ExtensionId& id);

    std::mutex mutex_;
    std::vector<ExtensionDetails> extensions_; // guarded by mutex_
};

} // namespace kolvane::launcher
