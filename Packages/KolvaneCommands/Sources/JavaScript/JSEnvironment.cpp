/*
 * Turns a package and its variables into the nested dictionary that a command's script receives.
 * make lets only packages with a manifest through, and toDictionary takes the name and preferences
 * from the launch command, handing the latter to preferencesDictionary.
 */
#include "KolvaneCommands/JavaScript/JSEnvironment.hpp"
#include "KolvaneKit/Extensions/Bundle+Additions.hpp"

namespace kolvane {

std::optional<JSEnvironment> JSEnvironment::make(ExtensionPackage package, ValueMap envVars) {
    // Checked before the move below, after which the manifest of package could no longer be relied
    // on.
    if (!package.manifest) return std::nullopt;
    return JSEnvironment{std::move(package), std::move(envVars)};
}

ValueMap JSEnvironment::toDictionary() const {
    const auto& launchCommand = package.launchCommand;
    return {
        {"kolvaneVersion", version(*Bundle::main()).description()},
        {"extensionName", package.id.name},
        {"commandName", launchCommand ? Value(launchCommand->id.commandName()) : Value()},
        {"preferences",
         launchCommand && launchCommand->preferences ? preferencesDictionary(*launchCommand->preferences) : ValueMap{}},
        {"vars", envVars},
    };
}

ValueMap JSEnvironment::preferencesDictionary(const std::vector<ExtensionPreference>& preferences) {
    ValueMap dictionary;
    for (const auto& preference : preferences) {
        // A plain insert would keep the earlier of two preferences with one name; assigning lets
        // the later one win.
        dictionary.insert_or_assign(
            preference.name,
            ValueMap{
                {"value", preference.value ? Value(*preference.value) : Value()},
                {"default", preference.default_ ? Value(*preference.default_) : Value()},
                {"required", preference.required},
                {"type", preference.type == ExtensionPreference::Kind::password ? "password" : "textfield"},
            });
    }
    return dictionary;
}

} // namespace kolvane
