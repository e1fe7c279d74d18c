#pragma once
#include "KolvaneCommands/API/UI/KeyboardShortcut.hpp"
#include "KolvaneCommands/Commands/CommandSourceFile.hpp"
#include "KolvaneCommands/Commands/ExtensionCommandKind.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionLaunchCommand.hpp"
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// One installed extension as both processes see it: its identity, its folder,
// its manifest once read and the command to run. Its JSON form is the package
// data that the launcher sends to the service.
//
// Folder layout: every package lives in "extensions" in the configuration
// folder, under the extension's UUID, or under its name for a development
// extension. A package folder holds "package.json", one "<command name>.js"
// per command ("index.js" when no command is named) and "assets". Names that
// become file or folder names must be one plain path component; otherwise the
// operation that would join them fails instead of reaching outside the folder.
struct ExtensionPackage {
    // The extension's identity; its name is the extension's name.
    ExtensionId id;
    // The package folder (a file URL).
    URL url;
    std::optional<ExtensionManifest> manifest;
    std::optional<ExtensionLaunchCommand> launchCommand;

    ExtensionPackage(ExtensionId id, URL url, std::optional<ExtensionManifest> manifest = std::nullopt,
                     std::optional<ExtensionLaunchCommand> launchCommand = std::nullopt)
        : id(std::move(id)), url(std::move(url)), manifest(std::move(manifest)),
          launchCommand(std::move(launchCommand)) {}

    // The package of an installed extension, in its folder packageURL(extensionId),
    // with no manifest and no launch command; fails as packageURL() does.
    static Result<ExtensionPackage> make(ExtensionId extensionId);

    // The extensions folder: "extensions" in the configuration folder. Not created here.
    static URL extensionDirectory();
    // The extensions folder joined with the identity's id, or with its name for a
    // development identity. Fails when that text is not one plain path component.
    static Result<URL> packageURL(const ExtensionId& extensionId);
    // "api/index.js" of the module's bundle, required.
    static CommandSourceFile apiFile();

    const std::string& name() const { return id.name; }
    bool isDev() const { return id.isDev(); }
    // The package's "assets" folder.
    URL assetURL() const;
    // A file of the "assets" folder; fails when the name is not one plain path component.
    Result<URL> assetURL(std::string_view fileName) const;
    // "package.json" of the package folder, required.
    CommandSourceFile manifestFile() const;
    // "<launch command name>.js", or "index.js" without a launch command, required.
    // Fails when the command name is not one plain path component.
    Result<CommandSourceFile> commandEntryPointFile() const;
    // The manifest's debug reload shortcut, else ⌘R (modifiers ["cmd"], key "r").
    KeyboardShortcut reloadShortcut() const;
    // `view` when the launch command's entry in the manifest has the mode "view",
    // else `default_` (also when the manifest does not list the launch command).
    // Without a launch command the manifest's first command stands in.
    ExtensionCommandKind commandKind() const;

    // {"id", "url", "manifest", "launchCommand"}, the manifest with plain keys;
    // absent fields are left out.
    Value encoded() const;
    std::string toJSON() const { return encoded().toJSON(); }
    // "id" (a raw identity) and "url" are required; "manifest" and
    // "launchCommand" may be missing or null; other keys are ignored. Errors
    // carry their coding path.
    static Expected<ExtensionPackage> decode(const ValueReader& reader);
    static Expected<ExtensionPackage> fromJSON(std::string_view text);

    bool operator==(const ExtensionPackage&) const = default;
};

} // namespace kolvane
