/*
 * Converts a manifest between its JSON text and the typed form, level by level: the manifest hands
 * its commands, preferences and debug block to their own functions in both directions. Decoding
 * stops at the first failing field and returns that error, so a partly filled manifest does not
 * leave it. Encoding passes the same user information down to commands and preferences, which
 * keeps those levels in one key form, plain or ordered. Names are screened on reading, not on
 * writing.
 */
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"

#include "KolvaneKit/Extensions/String+NameCharacters.hpp"

#include <array>

namespace kolvane {

namespace {

// Handed to the writer as the record of the manifest's keys, whose order the ordered form follows.
// Each key that encoded() writes is listed here, so a new member needs an entry as well as a
// write.
constexpr std::array<std::string_view, 10> kManifestKeys = {"name",     "title",          "description", "icon",
                                                            "keywords", "license",        "commands",    "preferences",
                                                            "debug",    "devDependencies"};
constexpr std::array<std::string_view, 7> kCommandKeys = {"name",     "title", "description", "icon",
                                                          "keywords", "mode",  "preferences"};

std::optional<Value> optionalPreferences(const std::optional<std::vector<ExtensionPreference>>& preferences,
                                         const ValueMap& userInfo) {
    // Absent and empty differ: an empty list still becomes a value, an empty JSON array, while
    // absent gives writeIfPresent() nothing to write.
    if (!preferences) return std::nullopt;
    return encodedPreferences(*preferences, userInfo);
}

// A name becomes a folder name, an identity and a line on a terminal: control
// characters in it are refused where it is read. Titles and descriptions are
// only shown, and may hold any text (right-to-left text needs its marks); what
// prints them escapes what a terminal would act on.
Expected<std::string> nameText(const KeyedReader& keyed, std::string_view key, std::string_view what) {
    auto text = KOLVANE_TRY(keyed.text(key));
    // The refusal itself, not a decoding error, whose text says only that the
    // data is not in the right format.
    if (auto checked = checkedName(text, what); !checked)
        return std::unexpected(std::make_shared<KolvaneError>(std::move(checked).error()));
    // The text goes on exactly as read; checkedName() decides whether it is accepted, and nothing
    // else of its result is used.
    return text;
}

} // namespace

Value ExtensionManifest::Command::encoded(const ValueMap& userInfo) const {
    ManifestKeyedWriter writer(kCommandKeys, userInfo);
    writer.write("name", Value(name));
    writer.write("title", Value(title));
    writer.write("description", Value(description));
    writer.writeIfPresent("icon", icon);
    writer.writeIfPresent("keywords", keywords);
    writer.write("mode", Value(mode));
    writer.writeIfPresent("preferences", optionalPreferences(preferences, userInfo));
    return std::move(writer).encoded();
}

Expected<ExtensionManifest::Command> ExtensionManifest::Command::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    Command command;
    command.name = KOLVANE_TRY(nameText(keyed, "name", "command name"));
    command.title = KOLVANE_TRY(keyed.text("title"));
    command.description = KOLVANE_TRY(keyed.text("description"));
    command.icon = KOLVANE_TRY(keyed.optionalText("icon"));
    command.keywords = KOLVANE_TRY(keyed.optionalTextList("keywords"));
    // No text is refused as a mode here; extensionCommandKindFromMode() gives it its meaning when
    // a package is asked for its kind.
    command.mode = KOLVANE_TRY(keyed.text("mode"));
    command.preferences = KOLVANE_TRY(keyed.optionalDecode("preferences", decodePreferences));
    return command;
}

Value ExtensionManifest::Debug::encoded() const {
    return Value(ValueMap{{"reloadShortcut", reloadShortcut.encoded()}});
}

// The debug block is optional but its shortcut is not: a manifest without "debug" decodes, one
// with "debug": {} fails as a whole.
Expected<ExtensionManifest::Debug> ExtensionManifest::Debug::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    return Debug{KOLVANE_TRY(keyed.decode("reloadShortcut", KeyboardShortcut::decode))};
}

Value ExtensionManifest::encoded(const ValueMap& userInfo) const {
    ManifestKeyedWriter writer(kManifestKeys, userInfo);
    writer.write("name", Value(name));
    writer.write("title", Value(title));
    writer.write("description", Value(description));
    writer.write("icon", Value(icon));
    writer.writeIfPresent("keywords", keywords);
    writer.writeIfPresent("license", license);
    // The list keeps the order of the commands, which carries meaning: commandKind() falls back on
    // the first one when no launch command is set.
    ValueList commandList;
    commandList.reserve(commands.size());
    for (const auto& command : commands)
        commandList.push_back(command.encoded(userInfo));
    writer.write("commands", Value(std::move(commandList)));
    writer.writeIfPresent("preferences", optionalPreferences(preferences, userInfo));
    if (debug) writer.write("debug", debug->encoded());
    // Package names are data, not members of a record, so they go into a plain map and get no
    // position prefix in the ordered form. A map that is present but empty is still written, as an
    // empty object.
    if (devDependencies) {
        ValueMap dependencies;
        for (const auto& [package, version] : *devDependencies)
            dependencies.emplace(package, Value(version));
        writer.write("devDependencies", Value(std::move(dependencies)));
    }
    return std::move(writer).encoded();
}

Expected<ExtensionManifest> ExtensionManifest::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    ExtensionManifest manifest;
    manifest.name = KOLVANE_TRY(nameText(keyed, "name", "extension name"));
    manifest.title = KOLVANE_TRY(keyed.text("title"));
    manifest.description = KOLVANE_TRY(keyed.text("description"));
    manifest.icon = KOLVANE_TRY(keyed.text("icon"));
    manifest.keywords = KOLVANE_TRY(keyed.optionalTextList("keywords"));
    manifest.license = KOLVANE_TRY(keyed.optionalText("license"));
    manifest.commands = KOLVANE_TRY(keyed.list("commands", Command::decode));
    manifest.preferences = KOLVANE_TRY(keyed.optionalDecode("preferences", decodePreferences));
    manifest.debug = KOLVANE_TRY(keyed.optionalDecode("debug", Debug::decode));
    // Each version must be a JSON string: {"a": "1.0"} gives one entry, {"a": 1} fails the whole
    // manifest.
    manifest.devDependencies =
        KOLVANE_TRY(keyed.optionalMap("devDependencies", [](const ValueReader& version) { return version.text(); }));
    return manifest;
}

Expected<ExtensionManifest> ExtensionManifest::fromJSON(std::string_view text) {
    return decodeJSON(text, decode);
}

} // namespace kolvane
