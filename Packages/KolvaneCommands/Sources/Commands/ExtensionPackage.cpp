/*
 * Works out where an extension's files live and which kind of command it runs, and carries that
 * package description as JSON. An identity leads to a folder once, in make(); the manifest, asset
 * and script locations are then joined onto the package's own url, not worked out again from the
 * identity. The launch command and the manifest are optional, and the methods that depend on them
 * have a fallback.
 */
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"

#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"

#include <algorithm>

namespace kolvane {

Result<ExtensionPackage> ExtensionPackage::make(ExtensionId extensionId) {
    // Worked out before the move, since packageURL() reads the name and id that the next line
    // gives away.
    auto url = KOLVANE_TRY(packageURL(extensionId));
    return ExtensionPackage(std::move(extensionId), std::move(url));
}

URL ExtensionPackage::extensionDirectory() {
    return AppURLs::kolvaneConfigDirectoryURL().appendingPathComponent("extensions");
}

Result<URL> ExtensionPackage::packageURL(const ExtensionId& extensionId) {
    // With the name "notes", the id "dev" leads to "extensions/notes" and the id "1234" to
    // "extensions/1234".
    auto folderName = extensionId.isDev() ? plainPathComponent(extensionId.name, "extension name")
                                          : plainPathComponent(extensionId.id, "extension identifier");
    if (!folderName) return std::unexpected(std::move(folderName).error());
    return extensionDirectory().appendingPathComponent(*folderName);
}

CommandSourceFile ExtensionPackage::apiFile() {
    return CommandSourceFile(
        moduleBundle()->bundleURL().appendingPathComponent("api").appendingPathComponent("index.js", false), true);
}

URL ExtensionPackage::assetURL() const {
    return url.appendingPathComponent("assets");
}

Result<URL> ExtensionPackage::assetURL(std::string_view fileName) const {
    auto component = KOLVANE_TRY(plainPathComponent(fileName, "asset file name"));
    return assetURL().appendingPathComponent(component);
}

CommandSourceFile ExtensionPackage::manifestFile() const {
    return CommandSourceFile(url.appendingPathComponent("package.json"), true);
}

Result<CommandSourceFile> ExtensionPackage::commandEntryPointFile() const {
    std::string name = "index";
    // name() drops the extension part, so a launch command named "notes.search" runs "search.js".
    // The check comes before ".js" is added and sees the bare name.
    if (launchCommand) name = KOLVANE_TRY(plainPathComponent(launchCommand->name(), "command name"));
    return CommandSourceFile(url.appendingPathComponent(name + ".js"), true);
}

KeyboardShortcut ExtensionPackage::reloadShortcut() const {
    if (manifest && manifest->debug) return manifest->debug->reloadShortcut;
    return KeyboardShortcut({"cmd"}, "r");
}

ExtensionCommandKind ExtensionPackage::commandKind() const {
    // Without a manifest or without commands there is no entry to read a mode from; this test also
    // makes front() below valid.
    if (!manifest || manifest->commands.empty()) return ExtensionCommandKind::default_;
    // The command that runs decides, whatever its place in the manifest: a
    // command without a view must never be loaded again as if it had one.
    if (!launchCommand) return extensionCommandKindFromMode(manifest->commands.front().mode);
    // Names are compared exactly, and the first match wins: for "notes.sync" the entry named
    // "sync" decides, even if the first entry in the list has the mode "view".
    const auto running =
        std::ranges::find(manifest->commands, launchCommand->name(), &ExtensionManifest::Command::name);
    if (running == manifest->commands.end()) return ExtensionCommandKind::default_;
    return extensionCommandKindFromMode(running->mode);
}

Value ExtensionPackage::encoded() const {
    ValueMap object{{"id", id.encoded()}, {"url", Value(url.absoluteString())}};
    // Called without user information to get plain keys, the form that decode() reads.
    if (manifest) object.emplace("manifest", manifest->encoded());
    if (launchCommand) object.emplace("launchCommand", launchCommand->encoded());
    return Value(std::move(object));
}

Expected<ExtensionPackage> ExtensionPackage::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    auto id = KOLVANE_TRY(keyed.decode("id", ExtensionId::decode));
    auto url = KOLVANE_TRY(keyed.url("url"));
    auto manifest = KOLVANE_TRY(keyed.optionalDecode("manifest", ExtensionManifest::decode));
    auto launchCommand = KOLVANE_TRY(keyed.optionalDecode("launchCommand", ExtensionLaunchCommand::decode));
    return ExtensionPackage(std::move(id), std::move(url), std::move(manifest), std::move(launchCommand));
}

Expected<ExtensionPackage> ExtensionPackage::fromJSON(std::string_view text) {
    return decodeJSON(text, decode);
}

} // namespace kolvane
