/*
 * Builds the package for running an installed extension from the catalogue. The target is resolved
 * to an extension and perhaps a command, one command is settled on, and the registry loads its
 * package. The run's preference values are then written into that loaded package, and only
 * afterwards are required preferences checked. Each step returns its own message on failure, so
 * later steps can rely on the earlier ones.
 */
#include "launcher/InstalledPackage.hpp"

#include "launcher/CatalogueProgram.hpp"
#include "launcher/CatalogueTarget.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <future>

namespace kolvane::launcher {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> usageError(std::string message) {
    return std::unexpected(std::move(message));
}

} // namespace

bool InstalledPackage::isCatalogueTarget(const fs::path& target) {
    const auto text = target.string();
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) return false;
    std::error_code error;
    // The error code overload does not throw: a path that is missing or can't be examined counts
    // as no folder, so the text is taken as a catalogue target.
    return !fs::is_directory(target, error);
}

std::string InstalledPackage::runTarget(const ExtensionId& extension) {
    return isCatalogueTarget(extension.name) ? extension.name : extension.rawValue();
}

std::expected<DevelopmentPackage, std::string> InstalledPackage::make(const RunOptions& options) {
    auto catalogue = CatalogueProgram::openCatalogue();
    if (!catalogue) return usageError("could not open the catalogue: " + catalogue.error().localizedDescription());
    return make(options, *catalogue->registry);
}

std::expected<DevelopmentPackage, std::string> InstalledPackage::make(const RunOptions& options,
                                                                      ExtensionRegistry& registry) {
    auto target = CatalogueTarget::resolve(options.folder.string(), registry);
    if (!target) return std::unexpected(target.error());
    const auto& details = target->details;
    // Naming the command both ways is refused only when the names differ; the same name twice
    // passes.
    if (target->command && options.command && *options.command != target->command->command.name)
        return usageError("the command is given twice: '" + target->command->command.name + "' and --command '" +
                          *options.command + "'");
    // The command comes from the target, else from --command, else it is the extension's first.
    // The pointer leads into `target`, which must stay alive and unchanged until the end.
    const ExtensionCommand* command = target->command ? &target->command->command : nullptr;
    if (!command && options.command) {
        auto found = std::ranges::find(details.commands, *options.command,
                                       [](const ExtensionCommandDetails& entry) { return entry.command.name; });
        if (found == details.commands.end())
            return usageError(
                fmt::format("no command '{}' in extension '{}'", *options.command, details.extension.name));
        command = &found->command;
    }
    // Guards front() below, which must not be called on an empty list.
    if (!command && details.commands.empty())
        return usageError("extension '" + details.extension.id().rawValue() + "' has no commands installed");
    if (!command) command = &details.commands.front().command;

    auto package = details.extension.package();
    if (!package) return usageError(package.error().localizedDescription());
    std::promise<Result<ExtensionPackage>> loaded;
    registry.loadPackage(std::move(*package), *command,
                         [&loaded](Result<ExtensionPackage> result) { loaded.set_value(std::move(result)); });
    // Blocks this thread until the registry answers, which also keeps `loaded` alive for the
    // handler that holds it by reference. It would wait forever if the answer needed this thread
    // to run.
    auto result = loaded.get_future().get();
    if (!result)
        return usageError("could not load installed extension '" + details.extension.id().rawValue() +
                          "': " + result.error().localizedDescription());

    // A reference, not a copy: values set through it are meant to travel with the package returned
    // at the end.
    auto& preferences = *result->launchCommand->preferences;
    std::vector<std::string> shown;
    for (const auto& [name, value] : options.preferences) {
        auto found = std::ranges::find(preferences, name, &ExtensionPreference::name);
        if (found == preferences.end()) {
            std::string known;
            for (const auto& preference : preferences)
                known += (known.empty() ? "" : ", ") + preference.name;
            return usageError(fmt::format("no preference '{}' in command '{}'; its preferences: {}", name,
                                          command->name, known.empty() ? "none" : known));
        }
        auto given = DevelopmentPackage::givenValue(*found, value, details.extension.id().name + "." + command->name);
        if (!given) return std::unexpected(given.error());
        found->value = std::move(*given);
        // The list for display gets the text as given, except that a password reads name=(hidden).
        shown.push_back(name + "=" +
                        (found->type == ExtensionPreference::Kind::password ? std::string("(hidden)") : value));
    }
    // Runs after the given values are in place, so a required preference can be met by --pref
    // alone. An empty text means that nothing is refused.
    for (auto& preference : preferences)
        if (auto refused = DevelopmentPackage::checkRequired(
                preference, "store it with kolvane prefs, or give it with --pref {0}=<value>");
            !refused.empty())
            return usageError(std::move(refused));

    const auto& manifest = *result->manifest;
    // The command was chosen from the catalogue's details, so the loaded manifest may still lack
    // it.
    auto chosen = std::ranges::find(manifest.commands, command->name, &ExtensionManifest::Command::name);
    if (chosen == manifest.commands.end())
        return usageError("the installed package.json of '" + details.extension.id().rawValue() + "' has no command '" +
                          command->name + "'");
    // Copied before the package is moved out below, because `chosen` points into the manifest
    // reached through it.
    ExtensionManifest::Command manifestCommand = *chosen;
    return DevelopmentPackage{std::move(*result), std::move(manifestCommand), std::move(shown)};
}

} // namespace kolvane::launcher
