/*
 * Prepares a development extension for a run and tells whether its script is fit to run. make
 * reads the manifest, picks a command, installs the extension into the catalogue, saves the given
 * preference values there and reads the merged list back for the launch. That order matters: a
 * save needs the installed entry, and the values reach the launch only through the second fetch.
 * Expected failures come back as text for the user.
 */
#include "launcher/DevelopmentPackage.hpp"

#include "launcher/CatalogueProgram.hpp"

#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "launcher/InstalledPackage.hpp"
#include "launcher/ShellWord.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace kolvane::launcher {

namespace fs = std::filesystem;

namespace {

// The result converts to a std::expected of any value type with a string error, so functions that
// return different things can share it.
std::unexpected<std::string> usageError(std::string message) {
    return std::unexpected(std::move(message));
}

// `name` extracts the text from an item, which lets one function list both the manifest's commands
// and the catalogue's preferences.
template <typename Items, typename Name> std::string joinedNames(const Items& items, Name name) {
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty()) joined += ", ";
        joined += name(item);
    }
    return joined;
}

// A name that becomes part of a command identifier "<extension>.<command>__dev"
// and of a file name.
bool isUsableName(std::string_view name) {
    // The identifier itself uses "__" before "dev", so a command "a__b" would put that mark into
    // it twice.
    return isPlainPathComponent(name) && name.find("__") == std::string_view::npos;
}

std::expected<std::string, std::string> readManifestText(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return usageError("no package.json in '" + file.parent_path().string() + "'");
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    // Copying an empty file sets the fail bit of `text`, not of `stream`, so it passes this test
    // and goes to the JSON decoding as an empty string. A file that could not be opened is caught
    // here.
    if (!stream) return usageError("could not read '" + file.string() + "'");
    return text.str();
}

// Sets the given values in one preference list; true when it declares any of them.
bool fill(std::optional<std::vector<ExtensionPreference>>& list, const RunOptions& options) {
    // An absent list has nothing to set. The result tells make whether the list needs saving at
    // all.
    if (!list) return false;
    bool changed = false;
    for (auto& preference : *list)
        for (const auto& [name, value] : options.preferences)
            if (preference.name == name) {
                // Replaces the value the list held; should a name be given twice, the later value
                // stands.
                preference.value = value;
                changed = true;
            }
    return changed;
}

} // namespace

std::string DevelopmentPackage::checkRequired(ExtensionPreference& preference, std::string_view remedy) {
    // A preference that is not required passes whatever its value, an empty one included. For a
    // required one, a value of "" is dropped when there is a default and refused when there is
    // none.
    if (!preference.required || (preference.value && !preference.value->empty())) return {};
    const bool empty = preference.value.has_value();
    if (preference.default_) {
        // An empty value counts as none: the default applies.
        preference.value.reset();
        return {};
    }
    // The remedy becomes part of the format string, which is why its "{0}" is filled in and why a
    // literal brace in it would have to be doubled. For the name "token", "give it with --pref
    // {0}=<value>" ends as "give it with --pref token=<value>".
    return fmt::format(fmt::runtime("preference '{0}' is required{1}: " + std::string(remedy)), preference.name,
                       empty ? " and must not be empty" : "");
}

// For a preference of another type, "-" is an ordinary value and is returned as it is. The scope
// serves only the prompt; make passes "<extension>.<command>".
std::expected<std::string, std::string> DevelopmentPackage::givenValue(const ExtensionPreference& preference,
                                                                       std::string value, std::string_view scope) {
    // As `kolvane prefs` does: a password given as "-" is read from standard
    // input, so that it shows in no process list or shell history.
    if (preference.type != ExtensionPreference::Kind::password || value != "-") return value;
    auto secret =
        CatalogueProgram::readSecret("Value of " + std::string(scope) + " preference '" + preference.name + "': ");
    if (!secret) return usageError("no value for '" + preference.name + "' on standard input");
    return std::move(*secret);
}

bool DevelopmentPackage::isViewCommand() const {
    return extensionCommandKindFromMode(command.mode) == ExtensionCommandKind::view;
}

bool DevelopmentPackage::hasSources() const {
    std::error_code error;
    // A missing "src" gives false through the error code, not an exception.
    return fs::is_directory(package.url.filePath() / "src", error);
}

std::optional<std::string> DevelopmentPackage::unbuiltScript(const fs::path& givenFolder) const {
    auto entryPoint = package.commandEntryPointFile();
    // Without an entry point there is no script to judge, so nothing is reported here.
    if (!entryPoint) return std::nullopt;
    const auto script = entryPoint->url.filePath();
    std::error_code error;
    const bool present = fs::is_regular_file(script, error);
    // The newest source of the folder, its helpers in subfolders included.
    std::optional<fs::file_time_type> newestSource;
    const auto sources = package.url.filePath() / "src";
    // Two error codes keep two cases apart: `error` ends the walk when the directories cannot be
    // read further, while `ignored` only skips the one file whose type or time cannot be had.
    if (fs::is_directory(sources, error))
        for (fs::recursive_directory_iterator it(sources, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (!it->is_regular_file(ignored)) continue;
            const auto modified = it->last_write_time(ignored);
            if (!ignored && (!newestSource || modified > *newestSource)) newestSource = modified;
        }
    // A checkout or a copy writes a folder's files one after the other, in no
    // order that puts a script after its sources: only a script older by more
    // than that takes counts as out of date.
    constexpr auto kCopyGrace = std::chrono::seconds(2);
    // With a script written at 12:00:00, a newest source of 12:00:02 still passes and one of
    // 12:00:03 does not. Without any source there is nothing to compare, and a script that exists
    // is enough.
    if (present && (!newestSource || fs::last_write_time(script, error) + kCopyGrace >= *newestSource))
        return std::nullopt;
    // With no sources there is nothing to build, so this message does not suggest `kolvane build`.
    if (!newestSource) return "the command '" + command.name + "' has no script: '" + script.string() + "' is missing";
    const auto what =
        present ? "'" + script.filename().string() + "' is older than its sources in 'src'" : "it has no script here";
    // The two suggested commands take different targets: the build gets the folder as the user
    // gave it, the run a target made from the extension's id. Both go through shellWord because
    // they are meant for a shell.
    return fmt::format("the command '{}' of '{}' cannot run from its development folder: {}. Build the installed copy "
                       "with `kolvane build {}` and run it with `kolvane run {}`",
                       command.name, package.url.filePath().string(), what, shellWord(givenFolder.string()),
                       shellWord(InstalledPackage::runTarget(package.id)));
}

std::expected<ExtensionManifest, std::string> DevelopmentPackage::readManifest(const fs::path& folder) {
    const fs::path manifestFile = folder / "package.json";
    auto text = readManifestText(manifestFile);
    if (!text) return std::unexpected(text.error());
    auto manifest = ExtensionManifest::fromJSON(*text);
    if (!manifest) {
        // A decoding failure says which key is missing or wrong, or where the JSON
        // went wrong; the platform's own text does not.
        const auto* decoding = dynamic_cast<const DecodingError*>(manifest.error().get());
        return usageError("could not read '" + manifestFile.string() +
                          "': " + (decoding ? decoding->readableReason() : manifest.error()->localizedDescription()));
    }
    // Checked here so that DevelopmentBuild::stage and make both get a usable extension name. The
    // names of the commands are left to those callers.
    if (!isUsableName(manifest->name))
        return usageError("the extension name '" + manifest->name + "' in '" + manifestFile.string() +
                          "' cannot be used: it must be one plain file name without \"__\"");
    return std::move(*manifest);
}

std::expected<DevelopmentPackage, std::string> DevelopmentPackage::make(const RunOptions& requested,
                                                                        InMemoryExtensionsStorage& storage) {
    // A copy, because the values are replaced further down by what givenValue returns.
    RunOptions options = requested;
    std::error_code error;
    // weakly_canonical accepts a path that does not exist, so a missing folder is caught by the
    // is_directory test that follows.
    const fs::path folder = fs::weakly_canonical(fs::absolute(options.folder, error), error);
    if (error || !fs::is_directory(folder, error))
        return usageError("no extension folder at '" + options.folder.string() + "'");

    const fs::path manifestFile = folder / "package.json";
    auto manifest = readManifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->commands.empty()) return usageError("'" + manifestFile.string() + "' declares no commands");

    const auto commandNames = [&] {
        return joinedNames(manifest->commands, [](const ExtensionManifest::Command& command) { return command.name; });
    };
    // The front exists because an empty list was refused above. The pointer leads into the
    // manifest's own vector, so it holds only until the manifest is moved from at the end.
    const ExtensionManifest::Command* command = &manifest->commands.front();
    if (options.command) {
        auto found = std::ranges::find(manifest->commands, *options.command, &ExtensionManifest::Command::name);
        if (found == manifest->commands.end())
            return usageError(fmt::format("no command '{}' in extension '{}'; its commands: {}", *options.command,
                                          manifest->name, commandNames()));
        command = &*found;
    }
    if (!isUsableName(command->name))
        return usageError("the command name '" + command->name +
                          "' cannot be used: it must be one plain file name "
                          "without \"__\"");

    // The catalogue merges the extension's and the command's preferences, the
    // command's own winning.
    auto catalogueError = [](const KolvaneError& failure) {
        return usageError("could not store the extension in the catalogue: " + failure.localizedDescription());
    };
    // Both identifiers are made without an installation identifier, as
    // InMemoryExtensionsStorage::details makes its entries; otherwise the lookups below would not
    // find what was just installed.
    const ExtensionId extensionId(manifest->name, std::nullopt);
    const ExtensionId commandId(manifest->name, command->name, std::nullopt);
    // Replaces an entry of the same identity, so the stored preferences start again from what the
    // manifest declares.
    if (auto installed = storage.install(*manifest); !installed) return catalogueError(installed.error());
    auto details = storage.fetchExtension(extensionId);
    if (!details || !*details) return usageError("the catalogue lost extension '" + manifest->name + "'");

    auto declared =
        (*details)->preferencesForCommand(commandId).value_or(std::vector<ExtensionDetails::CommandPreference>{});
    // Checks all names before the next loop reads a value, so a mistyped name fails before the
    // user is asked for a password.
    for (const auto& [name, value] : options.preferences) {
        if (std::ranges::any_of(declared, [&](const auto& entry) { return entry.preference.name == name; })) continue;
        if (declared.empty())
            return usageError(
                fmt::format("no preference '{}' in command '{}': it has no preferences", name, command->name));
        return usageError(fmt::format("no preference '{}' in command '{}'; its preferences: {}", name, command->name,
                                      joinedNames(declared, [](const auto& entry) { return entry.preference.name; })));
    }
    for (auto& [name, value] : options.preferences) {
        // The search cannot miss, as the loop above has refused each name that is not declared;
        // that is why the result is used without a test.
        const auto& declaration =
            std::ranges::find(declared, name, [](const auto& entry) { return entry.preference.name; })->preference;
        auto given = givenValue(declaration, std::move(value), manifest->name + "." + command->name);
        if (!given) return std::unexpected(given.error());
        value = std::move(*given);
    }

    auto extensionPreferences = (*details)->preferences;
    // A name that both the extension and the command declare is set in both lists. Each list is
    // saved whole, and only when a given value went into it.
    if (fill(extensionPreferences, options))
        if (auto saved = storage.saveExtensionPreferences(extensionId, extensionPreferences); !saved)
            return catalogueError(saved.error());
    for (auto& entry : (*details)->commands) {
        if (entry.command.id() != commandId) continue;
        if (fill(entry.preferences, options))
            if (auto saved = storage.saveCommandPreferences(entry.command, entry.preferences); !saved)
                return catalogueError(saved.error());
    }
    // The first fetch returned a copy made before the saves, so it must be fetched again to see
    // the merged list with the new values.
    details = storage.fetchExtension(extensionId);
    if (!details || !*details) return usageError("the catalogue lost extension '" + manifest->name + "'");

    std::optional<std::vector<ExtensionPreference>> preferences;
    std::vector<std::string> shown;
    // When the command has no list, `preferences` stays absent rather than becoming an empty list.
    if (auto merged = (*details)->preferencesForCommand(commandId)) {
        preferences.emplace();
        for (auto& [preference, source] : *merged) {
            // Runs before the copy below, because it may drop an empty value and the launch must
            // get the preference without it.
            if (auto refused = checkRequired(preference, "give it with --pref {0}=<value>"); !refused.empty())
                return usageError(std::move(refused));
            preferences->push_back(preference);
        }
    }
    for (const auto& [name, value] : options.preferences) {
        // A given name has passed the check against the declared preferences, so the list is
        // present and holds it. When no values were given, the loop does not run and an absent
        // list is not touched.
        const auto& preference = *std::ranges::find(*preferences, name, &ExtensionPreference::name);
        shown.push_back(name + "=" +
                        (preference.type == ExtensionPreference::Kind::password ? std::string("(hidden)") : value));
    }

    // Copied before the manifest moves into the package, since `command` points into that
    // manifest.
    ExtensionManifest::Command chosen = *command;
    ExtensionLaunchCommand launchCommand(commandId, std::move(preferences));
    ExtensionPackage package(extensionId, URL::fileURL(folder, true), std::move(*manifest), std::move(launchCommand));
    return DevelopmentPackage{std::move(package), std::move(chosen), std::move(shown)};
}

} // namespace kolvane::launcher
