/*
 * Works out which preferences apply to one command, each tagged with the level that declared it.
 * The command is found by identity first; a single list then keeps its order, while two lists are
 * merged by name and regrouped by source.
 */
#include "KolvaneCommands/Commands/ExtensionDetails.hpp"

#include <algorithm>
#include <map>

namespace kolvane {

namespace {

using CommandPreference = ExtensionDetails::CommandPreference;

std::vector<CommandPreference> paired(const std::vector<ExtensionPreference>& preferences,
                                      ExtensionPreference::Source source) {
    std::vector<CommandPreference> result;
    result.reserve(preferences.size());
    for (const auto& preference : preferences)
        result.push_back({preference, source});
    return result;
}

} // namespace

std::optional<std::vector<CommandPreference>> ExtensionDetails::preferencesForCommand(const ExtensionId& id) const {
    // If several commands share the identity, the first one in the list decides.
    const auto found = std::ranges::find_if(
        commands, [&](const ExtensionCommandDetails& details) { return details.command.id() == id; });
    if (found == commands.end()) return std::nullopt;
    const auto& extensionLevel = preferences;
    const auto& commandLevel = found->preferences;
    // An empty list still counts as a list: alone, it gives an empty result, not an absent one.
    if (!extensionLevel && !commandLevel) return std::nullopt;
    if (!commandLevel) return paired(*extensionLevel, ExtensionPreference::Source::extension);
    if (!extensionLevel) return paired(*commandLevel, ExtensionPreference::Source::command);

    // One entry per name; a later entry replaces an earlier one, and the
    // command's definition replaces the extension's.
    std::map<std::string, CommandPreference, std::less<>> merged;
    for (const auto& preference : *extensionLevel)
        merged.insert_or_assign(preference.name, CommandPreference{preference, ExtensionPreference::Source::extension});
    for (const auto& preference : *commandLevel)
        merged.insert_or_assign(preference.name, CommandPreference{preference, ExtensionPreference::Source::command});

    std::vector<CommandPreference> result;
    result.reserve(merged.size());
    // The map iterates by name, so each group comes out sorted, not in declared order. Extension
    // [z, b] with command [b, a] gives z from the extension, then a and b from the command.
    for (auto source : {ExtensionPreference::Source::extension, ExtensionPreference::Source::command})
        for (const auto& [_, entry] : merged)
            if (entry.source == source) result.push_back(entry);
    return result;
}

} // namespace kolvane
