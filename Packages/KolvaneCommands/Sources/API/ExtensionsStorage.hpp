#pragma once
#include "KolvaneCommands/Commands/Extension.hpp"
#include "KolvaneCommands/Commands/ExtensionCommand.hpp"
#include "KolvaneCommands/Commands/ExtensionDetails.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace kolvane {

struct ExtensionInstallation;

// The launcher's persistent catalogue of extensions, commands and preferences.
// Every requirement is synchronous and may fail; the registry turns a failure
// into its own. Calls come on the registry's caller's thread or its global
// user-initiated work queue.
class ExtensionsStorage {
  public:
    using Preferences = std::optional<std::vector<ExtensionPreference>>;

    virtual ~ExtensionsStorage() = default;

    // Held for the launcher's own use; the system never calls it.
    virtual Result<std::vector<ExtensionCommand>> fetchAllCommands() = 0;
    virtual Result<std::vector<ExtensionCommand>> fetchCommands(std::size_t limit) = 0;
    // Held for the launcher's own use; the system never calls it.
    virtual Result<std::vector<Extension>> fetchAllExtensions() = 0;
    virtual Result<Unit> uninstallCommand(const ExtensionCommand& command) = 0;
    virtual Result<std::vector<Extension>> fetchExtensions(std::size_t limit) = 0;
    virtual Result<std::optional<ExtensionDetails>> fetchExtension(const ExtensionId& id) = 0;
    virtual Result<Unit> installExtension(const ExtensionManifest& manifest,
                                          const std::optional<ExtensionInstallation>& installation) = 0;
    virtual Result<Unit> saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) = 0;
    virtual Result<Unit> saveCommandPreferences(const ExtensionCommand& command, const Preferences& preferences) = 0;
    virtual Result<Unit> uninstallExtension(const ExtensionId& id) = 0;
};

} // namespace kolvane
