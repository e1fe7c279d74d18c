/*
 * Carries out one parsed catalogue command and turns its outcome into output and an exit status. A
 * session dispatches on the command's kind and calls the registry, passing calls that answer
 * through a completion to a helper that runs the main queue until the answer is there. Results and
 * failures then go through two small printers that choose between JSON lines and terminal text.
 * Commands that replace or store something make their own checks first, so a refusal comes before
 * the registry or the storage is asked to change anything. Setting preferences is the one change
 * that goes straight to the storage instead of the registry.
 */
#include "launcher/CatalogueSession.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Helpers/MarkedFolder.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "launcher/CatalogueTarget.hpp"
#include "launcher/DevelopmentBuild.hpp"
#include "launcher/DevelopmentPackage.hpp"
#include "launcher/InstalledPackage.hpp"
#include "launcher/ShellWord.hpp"
#include "launcher/TerminalText.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>

namespace kolvane::launcher {

namespace fs = std::filesystem;

namespace {

using Kind = CatalogueCommand::Kind;

// The error and the errors it wraps, each text once: "Could not install
// package: <url>: Archive entry ... is a symbolic link".
std::string errorText(const KolvaneError& error) {
    std::string text = error.localizedDescription();
    std::string last = text;
    for (ErrorPtr wrapped = error.wrappedError(); wrapped;) {
        // A manifest's decoding failure says which key is missing or wrong; the platform's own text does not.
        const auto* decoding = dynamic_cast<const DecodingError*>(wrapped.get());
        const auto description = decoding ? decoding->readableReason() : wrapped->localizedDescription();
        // A wrapper often repeats the text of what it wraps. With "A: B" so far, a wrapped "B"
        // adds nothing, while "C" makes it "A: B: C".
        if (description != last && !text.ends_with(description)) text += ": " + description;
        last = description;
        auto kolvane = std::dynamic_pointer_cast<const KolvaneError>(wrapped);
        // Only a KolvaneError can lead further down; an error of another type adds its text and
        // ends the walk.
        wrapped = kolvane ? kolvane->wrappedError() : nullptr;
    }
    return text;
}

// The time is given in UTC, as the closing Z says, whatever the zone of the machine.
std::string isoDate(const Extension::Date& date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Text from a manifest, the catalogue or the user, as one line on a terminal.
std::string shown(std::string_view text) {
    return TerminalText::line(text);
}

// The listings, the JSON fields and the reading from standard input all rely on this one test, so
// a new kind of secret preference has to be added here.
bool isPassword(const ExtensionPreference& preference) {
    return preference.type == ExtensionPreference::Kind::password;
}

// What a listing says of a preference: never a password's value.
ValueMap describedPreference(const ExtensionPreference& preference, bool withValue) {
    // "set" speaks of a stored value alone: a preference that has just a default reports false.
    // For a password it is the sole hint that a value exists.
    ValueMap described{{"name", Value(preference.name)},
                       {"kind", Value(std::string(ExtensionPreference::rawValue(preference.type)))},
                       {"required", Value(preference.required)},
                       {"set", Value(preference.value.has_value())}};
    if (withValue && preference.value && !isPassword(preference)) described["value"] = Value(*preference.value);
    if (preference.default_ && !isPassword(preference)) described["default"] = Value(*preference.default_);
    return described;
}

// The text form of describedPreference, under the same rule for passwords. A required preference
// `lang` with no value and the default "en" ends in ", required): not set (default en)".
std::string preferenceLine(const ExtensionPreference& preference, bool withValue) {
    std::string line = shown(preference.name) + " (" + std::string(ExtensionPreference::rawValue(preference.type)) +
                       (preference.required ? ", required" : "") + "): ";
    if (!preference.value)
        line += "not set";
    else if (withValue && !isPassword(preference))
        line += shown(*preference.value);
    else
        line += "set";
    // The default matters only while no value overrides it, so a preference that is set does not
    // show it here, though the JSON form does.
    if (!preference.value && preference.default_ && !isPassword(preference))
        line += " (default " + shown(*preference.default_) + ")";
    return line;
}

// An absent list and an empty one both become an empty JSON array, so a reader finds the key
// either way. Stored values are left out; the `prefs` command is what shows them.
Value preferenceList(const std::optional<std::vector<ExtensionPreference>>& preferences) {
    ValueList list;
    if (!preferences) return Value(std::move(list));
    list.reserve(preferences->size());
    for (const auto& preference : *preferences) {
        auto described = describedPreference(preference, false);
        list.emplace_back(std::move(described));
    }
    return Value(std::move(list));
}

// Keeps references to the command and the environment, so both must outlive it. One session serves
// one command.
class Session {
  public:
    Session(const CatalogueCommand& command, const CatalogueSession::Environment& environment)
        : command_(command), environment_(environment) {}

    int run() {
        switch (command_.kind) {
        case Kind::install:
            return install();
        case Kind::list:
            return list();
        case Kind::uninstall:
            return uninstall();
        case Kind::templates:
            return templates();
        case Kind::new_:
            return makeNew();
        case Kind::build:
            return build();
        case Kind::prefs:
            return prefs();
        }
        // Each enumerator returns above, so this is reached only by a kind outside the
        // enumeration. A new kind needs its own case.
        return CatalogueSession::kUsageStatus;
    }

  private:
    ExtensionRegistry& registry() const { return *environment_.registry; }

    // Prints one result, as a JSON object on a line of its own or as text that may span several
    // lines. Callers prepare both forms, and the mode picks one; in text mode an empty text prints
    // nothing.
    void emit(const std::string& type, ValueMap fields, const std::string& text) {
        if (command_.json) {
            // "type" first, as in every other line that kolvane prints.
            const auto rest = Value(std::move(fields)).toJSON();
            // The fields are already a whole object, so its opening brace is cut and "type" put in
            // front: {"id":"a"} of type "built" becomes {"type":"built","id":"a"}. An empty object
            // needs no comma and just closes.
            environment_.printLine("{\"type\":" + Value(type).toJSON() + (rest == "{}" ? "}" : "," + rest.substr(1)));
        } else if (!text.empty()) {
            environment_.printLine(text);
        }
    }

    // Hands the status back so that a caller can report and leave in one return statement. In JSON
    // mode the error is a line among the results with its message unchanged; in text mode it goes
    // to the error printer, squeezed into one line.
    int fail(int status, const std::string& message) {
        if (command_.json)
            emit("error", {{"message", Value(message)}}, "");
        else
            environment_.printError("kolvane: " + shown(message));
        return status;
    }

    // Waits on the main thread for the registry's completion.
    template <typename T> Result<T> wait(std::function<void(Completion<T>)> start) {
        // Empty until the completion runs. The completion may come during `start` or later from
        // the main queue, and the loop below sees it in both cases.
        std::optional<Result<T>> outcome;
        start([&](Result<T> result) { outcome = std::move(result); });
        // The hour bounds the wait: if there is still no answer after it, the caller gets an error
        // of the usual kind.
        drainMainQueueUntil([&] { return outcome.has_value(); }, std::chrono::hours(1));
        if (!outcome) return std::unexpected(KolvaneError("The catalogue did not answer"));
        return std::move(*outcome);
    }

    int install() {
        std::error_code error;
        // A relative archive path is resolved against the current folder here, because the
        // registry is given a file URL. Whether the archive can be used is left to the registry,
        // whose error is then printed with its causes.
        const auto archive = fs::absolute(command_.target, error);
        auto installed = wait<ExtensionPackage>([&](auto completion) {
            registry().installPackage(URL::fileURL(archive), std::nullopt, std::move(completion));
        });
        if (!installed) return fail(CatalogueSession::kFailureStatus, errorText(installed.error()));
        const auto folder = installed->url.filePath().string();
        emit("installed",
             {{"id", Value(installed->id.rawValue())}, {"name", Value(installed->id.name)}, {"folder", Value(folder)}},
             "installed " + shown(installed->id.rawValue()) + " in " + shown(folder));
        return 0;
    }

    int list() {
        const auto extensions = registry().fetchAllExtensions();
        // The hint is for people. In JSON mode an empty catalogue prints no line at all, and the
        // status is 0 in both modes.
        if (extensions.empty() && !command_.json)
            environment_.printLine("no extensions installed: `kolvane install <zip>` installs one, `kolvane new "
                                   "<template> <name>` starts one");
        for (const auto& extension : extensions) {
            // The commands and preferences come from a second lookup. An extension that yields no
            // details is passed over, and the listing goes on with the next one.
            auto details = registry().fetchExtension(extension.id());
            if (!details) continue;
            ValueMap fields{{"id", Value(extension.id().rawValue())},
                            {"name", Value(extension.name)},
                            {"title", Value(extension.title)},
                            {"preferences", preferenceList(details->preferences)}};
            // These three keys appear only when the extension has the value, so a reader of the
            // JSON must treat them as optional.
            if (extension.uuid) fields["uuid"] = Value(*extension.uuid);
            if (extension.version) fields["version"] = Value(isoDate(*extension.version));
            if (auto package = extension.package()) fields["folder"] = Value(package->url.filePath().string());
            ValueList commands;
            // One block of text for each extension: its preferences and commands are indented by
            // two spaces, a command's own preferences by four.
            std::string text = shown(extension.id().rawValue()) + "  " + shown(extension.title) +
                               (extension.version ? "  (" + isoDate(*extension.version) + ")" : "");
            if (details->preferences)
                for (const auto& preference : *details->preferences)
                    text += "\n  preference " + preferenceLine(preference, false);
            for (const auto& entry : details->commands) {
                const auto& command = entry.command;
                commands.push_back(Value(ValueMap{{"name", Value(command.name)},
                                                  {"id", Value(command.id().rawValue())},
                                                  {"title", Value(command.title)},
                                                  {"description", Value(command.description)},
                                                  {"mode", Value(command.mode)},
                                                  {"preferences", preferenceList(entry.preferences)}}));
                // Printed as "<extension>.<command>", the form that `uninstall` and `prefs` take
                // as their target, so it can be copied from the listing.
                text += "\n  command " + shown(extension.name + "." + command.name) + "  " + shown(command.title) +
                        "  (" + shown(command.mode) + ")";
                if (entry.preferences)
                    for (const auto& preference : *entry.preferences)
                        text += "\n    preference " + preferenceLine(preference, false);
            }
            fields["commands"] = Value(std::move(commands));
            emit("extension", std::move(fields), text);
        }
        return 0;
    }

    int uninstall() {
        // Resolving decides the extent of the removal: a target with a command removes that
        // command alone, one without removes the whole package. A target that does not resolve is
        // a usage error, and nothing is removed.
        auto target = CatalogueTarget::resolve(command_.target, registry());
        if (!target) return fail(CatalogueSession::kUsageStatus, target.error());
        // A placeholder, as a Result needs some value; both branches below overwrite it.
        Result<Unit> removed = Unit{};
        std::string id;
        if (target->command) {
            // The id is taken before the removal, as the message needs it afterwards.
            id = target->command->command.id().rawValue();
            removed = wait<Unit>(
                [&](auto completion) { registry().uninstallCommand(target->command->command, std::move(completion)); });
        } else {
            id = target->details.extension.id().rawValue();
            removed = wait<Unit>([&](auto completion) {
                registry().uninstallPackage(target->details.extension.id(), std::move(completion));
            });
        }
        if (!removed) return fail(CatalogueSession::kFailureStatus, errorText(removed.error()));
        emit("uninstalled", {{"id", Value(id)}}, "uninstalled " + shown(id));
        return 0;
    }

    int templates() {
        auto identifiers = registry().templates();
        if (!identifiers) return fail(CatalogueSession::kFailureStatus, errorText(identifiers.error()));
        // The longest identifier sets the column of the descriptions. The subtraction below cannot
        // wrap around, since no identifier is longer than this width.
        std::size_t width = 0;
        for (const auto& identifier : *identifiers)
            width = std::max(width, identifier.size());
        for (const auto& identifier : *identifiers) {
            // What the template is for, from its own manifest.
            auto manifest = registry().templateManifest(identifier);
            ValueMap fields{{"id", Value(identifier)}};
            std::string text = shown(identifier);
            // A template whose manifest cannot be read or has no description is still listed, by
            // its identifier alone. Otherwise two spaces follow the longest identifier: with
            // lengths 4 and 7 the padding is 5 and 2.
            if (manifest && !manifest->description.empty()) {
                fields["description"] = Value(manifest->description);
                text += std::string(width - identifier.size() + 2, ' ') + shown(manifest->description);
            }
            emit("template", std::move(fields), text);
        }
        return 0;
    }

    // The templates that `new` knows, for a message about one it does not.
    std::string knownTemplates() {
        // A failed lookup and an empty list both end as "none", so the message that uses this is
        // complete in either case.
        std::string known;
        if (auto identifiers = registry().templates())
            for (const auto& identifier : *identifiers)
                known += (known.empty() ? "" : ", ") + identifier;
        return known.empty() ? "none" : known;
    }

    int makeNew() {
        // An unknown template is refused before any folder is looked at. If the list of templates
        // cannot be fetched this check is passed over, and the registry's own answer to the
        // installation decides.
        if (auto identifiers = registry().templates();
            identifiers && std::ranges::find(*identifiers, command_.target) == identifiers->end())
            return fail(CatalogueSession::kUsageStatus,
                        "There is no template with identifier '" + command_.target +
                            "': `kolvane templates` lists them with what each is for (" + knownTemplates() + ")");
        std::error_code error;
        const fs::path location =
            command_.location ? fs::absolute(*command_.location, error) : environment_.currentFolder;
        // Checked only for a name the registry accepts; it refuses the others itself.
        std::optional<fs::path> development = location;
        // The name may hold slashes, each part adding a folder: "tools/clip" under /work gives
        // /work/tools/clip. A part that is not a plain path component clears `development`, which
        // ends the loop, skips the folder check and later leaves the next steps out of the output.
        for (std::size_t start = 0; development;) {
            const auto stop = command_.name.find('/', start);
            const auto part = command_.name.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            if (!isPlainPathComponent(part))
                development.reset();
            else
                *development /= part;
            if (stop == std::string::npos) break;
            start = stop + 1;
        }
        // symlink_status does not follow links, so a dangling link counts as existing and is
        // refused too. An empty folder passes; a file or a folder with content needs --force.
        if (development && !command_.force && fs::exists(fs::symlink_status(*development, error)) &&
            !(fs::is_directory(*development, error) && fs::is_empty(*development, error)))
            return fail(CatalogueSession::kFailureStatus,
                        "'" + development->string() +
                            "' already exists and is not empty: choose another name or location, or give --force to "
                            "replace it");
        // A separate check from the one above: the development folder may be free while an
        // extension of the same package name is already installed.
        if (!command_.force)
            if (auto replaced = replacedByNew(); !replaced.empty())
                return fail(CatalogueSession::kFailureStatus, replaced);
        // The registry gets the location and the name apart and works out the folder itself.
        // `development` serves only the check above and the output below.
        auto created = wait<ExtensionPackage>([&](auto completion) {
            registry().installTemplate(command_.target, command_.name, command_.description,
                                       URL::fileURL(location, true), std::move(completion));
        });
        if (!created) return fail(CatalogueSession::kFailureStatus, errorText(created.error()));
        const auto folder = created->url.filePath().string();
        ValueMap fields{
            {"id", Value(created->id.rawValue())}, {"name", Value(created->id.name)}, {"folder", Value(folder)}};
        std::string text = "installed " + shown(created->id.rawValue()) + " in " + shown(folder);
        if (development) {
            fields["developmentFolder"] = Value(development->string());
            text = "created " + shown(development->string()) + "\n" + text;
            // The development folder holds the sources; the launcher runs the installed copy.
            const auto run = "kolvane run " + shellWord(InstalledPackage::runTarget(created->id));
            const auto build = "kolvane build " + shellWord(development->string());
            const auto check = "tsc -p " + shellWord(development->string());
            fields["run"] = Value(run);
            fields["build"] = Value(build);
            fields["check"] = Value(check);
            text += "\nnext steps:\n  " + shown(run) + "\n      runs it\n  " + shown(build) +
                    "\n      builds the installed copy again after an edit of src/ or package.json\n  " + shown(check) +
                    "\n      type-checks the sources (TypeScript, Debian's node-typescript)";
        }
        emit("created", std::move(fields), text);
        return 0;
    }

    int build() {
        std::error_code error;
        // Links and dots are resolved, so the build and its output use one path for a folder
        // however it was typed. A missing folder is no error for weakly_canonical; the directory
        // test below refuses it.
        const auto folder = fs::weakly_canonical(fs::absolute(command_.target, error), error);
        if (error || !fs::is_directory(folder, error))
            return fail(CatalogueSession::kUsageStatus, "no development folder at '" + command_.target + "'");
        // The package is put together in a temporary folder and installed from there. A build that
        // fails returns before the registry is called, so the installed copy stays as it was.
        // `temporary` has to live until the installation has finished.
        const auto temporary = MarkedFolder::makeTemporary("build");
        if (!temporary) return fail(CatalogueSession::kFailureStatus, errorText(temporary.error()));
        const auto package = temporary->path() / "package";
        const auto made = InterruptCleanup::write([&]() -> Result<Unit> {
            // create_directory also returns false when the folder is already there, so going on
            // means that this call made it and it starts out empty.
            if (!fs::create_directory(package, error))
                return std::unexpected(KolvaneError("could not create '" + package.string() + "'"));
            return Unit{};
        });
        if (!made) return fail(CatalogueSession::kFailureStatus, made.error().localizedDescription());
        auto staged = DevelopmentBuild::stage(folder, package);
        if (!staged) {
            const auto& failure = staged.error();
            // JSON needs the whole failure in one message, and without a report there is no layout
            // to keep, so both take the usual way out. That way would flatten a report of several
            // lines into one.
            if (command_.json || failure.report.empty()) return fail(CatalogueSession::kFailureStatus, failure.text());
            // esbuild's messages as it lays them out: a line of its own, the
            // source line quoted below it, a caret under the place.
            std::string_view report = failure.report;
            // The error printer ends the text with a newline of its own, so those at the end of
            // the report would show as blank lines.
            while (report.ends_with('\n'))
                report.remove_suffix(1);
            // The message is kept to one line, but the report keeps its line breaks so that the
            // caret stays under the place it marks.
            environment_.printError("kolvane: " + shown(failure.message) + ":\n" + TerminalText::lines(report));
            return CatalogueSession::kFailureStatus;
        }
        auto installed = wait<ExtensionPackage>(
            [&](auto completion) { registry().installFolder(URL::fileURL(package, true), std::move(completion)); });
        if (!installed) return fail(CatalogueSession::kFailureStatus, errorText(installed.error()));
        const auto installedFolder = installed->url.filePath().string();
        // Built from the id that the registry returned, so the hint names the extension as it was
        // installed rather than the folder it came from.
        const auto run = "kolvane run " + shellWord(InstalledPackage::runTarget(installed->id));
        emit("built",
             {{"id", Value(installed->id.rawValue())},
              {"name", Value(installed->id.name)},
              {"folder", Value(installedFolder)},
              {"developmentFolder", Value(folder.string())},
              {"run", Value(run)}},
             "built " + shown(installed->id.rawValue()) + " in " + shown(installedFolder) +
                 "\nrun it with: " + shown(run));
        return 0;
    }

    // What `new` would replace of an installed extension: the runnable copy of the
    // same package name, its commands and stored preferences. Empty when nothing.
    std::string replacedByNew() {
        // Compared in its sanitized form, so two spellings of a name that sanitize to the same
        // package count as the same extension.
        const auto packageName = ExtensionRegistry::sanitizedPackageName(command_.name);
        const ExtensionId id(packageName, std::nullopt);
        for (const auto& extension : registry().fetchAllExtensions()) {
            if (extension.id() != id) continue;
            auto details = registry().fetchExtension(id);
            std::string commands, preferences;
            if (details) {
                for (const auto& entry : details->commands)
                    commands += (commands.empty() ? "" : ", ") + entry.command.name;
                // Serves the extension's own preferences first and then those of each command. A
                // stored value is marked but not printed, as in "token (set), lang", so the user
                // sees which settings are at stake.
                auto note = [&preferences](const ExtensionPreference& preference) {
                    preferences +=
                        (preferences.empty() ? "" : ", ") + preference.name + (preference.value ? " (set)" : "");
                };
                if (details->preferences) std::ranges::for_each(*details->preferences, note);
                for (const auto& entry : details->commands)
                    if (entry.preferences) std::ranges::for_each(*entry.preferences, note);
            }
            std::string folder;
            if (auto package = extension.package()) folder = " in " + package->url.filePath().string();
            return fmt::format("'{}' would replace the installed extension {}{} (commands: {}; preferences: {}): "
                               "choose another name, or give --force to replace it",
                               command_.name, id.rawValue(), folder, commands.empty() ? "none" : commands,
                               preferences.empty() ? "none" : preferences);
        }
        // No installed extension has this id; the empty text lets `new` go ahead.
        return {};
    }

    // Without assignments, prints the preferences of the scope with their values. With them,
    // checks each assignment in turn and saves only after the last has passed, so one bad name or
    // value leaves the stored preferences alone.
    int prefs() {
        auto target = CatalogueTarget::resolve(command_.target, registry());
        if (!target) return fail(CatalogueSession::kUsageStatus, target.error());
        const auto& details = target->details;
        const ExtensionId extensionId = details.extension.id();
        const std::string scopeName =
            target->command ? extensionId.name + "." + target->command->command.name : extensionId.name;
        // Where each preference of the scope is declared: the command's own first.
        struct Declared {
            ExtensionPreference preference;
            // Picks the scope in storage that an assigned value is saved under.
            bool ofCommand;
        };
        std::vector<Declared> declared;
        if (target->command && target->command->preferences)
            for (const auto& preference : *target->command->preferences)
                declared.push_back({preference, true});
        // A command's preference hides one of the same name in its extension: if both declare
        // `lang`, a target with the command shows and sets the command's. The extension's is
        // reached by naming the extension alone.
        if (details.preferences)
            for (const auto& preference : *details.preferences)
                if (std::ranges::none_of(declared, [&](const auto& d) { return d.preference.name == preference.name; }))
                    declared.push_back({preference, false});

        // Unlike `list`, this shows the stored values, still without those of passwords. Each line
        // also says which scope declares the preference.
        if (command_.assignments.empty()) {
            for (const auto& [preference, ofCommand] : declared) {
                auto fields = describedPreference(preference, true);
                fields["scope"] = Value(ofCommand ? "command" : "extension");
                emit("preference", std::move(fields), preferenceLine(preference, true));
            }
            return 0;
        }

        // Kept apart because each scope is saved by its own storage call.
        SQLiteExtensionsStorage::Values extensionValues, commandValues;
        std::vector<std::string> names;
        for (const auto& [name, given] : command_.assignments) {
            auto found = std::ranges::find(declared, name, [](const Declared& d) { return d.preference.name; });
            // The message names the preferences that exist but leaves out the value given, which
            // may be a secret typed under a wrong name.
            if (found == declared.end()) {
                std::string known;
                for (const auto& entry : declared)
                    known += (known.empty() ? "" : ", ") + entry.preference.name;
                return fail(CatalogueSession::kUsageStatus,
                            fmt::format("no preference '{}' in '{}'; its preferences: {}", name, scopeName,
                                        known.empty() ? "none" : known));
            }
            std::optional<std::string> value = given;
            // "-" has this meaning for a password alone; any other preference takes it as its
            // literal value. Each use reads one line, so with piped input two passwords given as
            // "-" take the first and second lines, in the order of the assignments.
            if (isPassword(found->preference) && given == "-") {
                value = environment_.readSecret("Value of " + scopeName + " preference '" + name + "': ");
                if (!value)
                    return fail(CatalogueSession::kUsageStatus, "no value for '" + name + "' on standard input");
            }
            // What `run` would refuse is not stored, nor is anything else of this call.
            auto checked = found->preference;
            // The declaration is copied and given the new value, so the check judges what would be
            // stored and not what is stored now.
            checked.value = value;
            if (auto refused = DevelopmentPackage::checkRequired(checked, "give it a value with {0}=<value>");
                !refused.empty())
                return fail(CatalogueSession::kUsageStatus, refused);
            (found->ofCommand ? commandValues : extensionValues).emplace_back(name, std::move(value));
            // Kept in the order given, across both scopes, for the confirmation at the end.
            names.push_back(name);
        }
        // Every assignment has passed its checks by now. Absent in place of a command's name
        // stands for the extension's own scope, and an empty batch makes no call.
        if (!extensionValues.empty())
            if (auto saved = environment_.storage->setPreferenceValues(extensionId, std::nullopt, extensionValues);
                !saved)
                return fail(CatalogueSession::kFailureStatus, errorText(saved.error()));
        // Values land in this batch only for preferences declared by the command, which are
        // collected only when the target has one, so the command read below is present.
        if (!commandValues.empty())
            if (auto saved = environment_.storage->setPreferenceValues(extensionId, target->command->command.name,
                                                                       commandValues);
                !saved)
                return fail(CatalogueSession::kFailureStatus, errorText(saved.error()));
        ValueList saved;
        std::string text = "saved";
        // The confirmation gives names without values, since any of them may be a password.
        for (const auto& name : names) {
            saved.push_back(Value(name));
            text += " " + shown(name);
        }
        emit("saved", {{"scope", Value(scopeName)}, {"names", Value(std::move(saved))}}, text);
        return 0;
    }

    const CatalogueCommand& command_;
    const CatalogueSession::Environment& environment_;
};

} // namespace

// The session is a temporary that lives until its run returns, within the lifetime of both
// references it keeps.
int CatalogueSession::run(const CatalogueCommand& command, const Environment& environment) {
    return Session(command, environment).run();
}

} // namespace kolvane::launcher
