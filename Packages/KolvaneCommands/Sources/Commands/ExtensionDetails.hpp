#pragma once
#include "KolvaneCommands/Commands/Extension.hpp"
#include "KolvaneCommands/Commands/ExtensionCommand.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"

#include <optional>
#include <vector>

namespace kolvane {

// A command with the preferences it declares itself.
struct ExtensionCommandDetails {
    ExtensionCommand command;
    // Absent: the command declares no preference list (unlike an empty one).
    std::optional<std::vector<ExtensionPreference>> preferences;
};

// An extension with its extension-level preferences and all its commands.
struct ExtensionDetails {
    struct CommandPreference {
        ExtensionPreference preference;
        ExtensionPreference::Source source;
    };

    Extension extension;
    std::optional<std::vector<ExtensionPreference>> preferences;
    // In the catalogue's order.
    std::vector<ExtensionCommandDetails> commands;

    // The preferences that apply to the command: absent when no command has
    // the identity or neither level has a list. With one list, its entries in
    // order; with both, one entry per name, the command's definition winning,
    // every extension-level entry before every command-level one.
    std::optional<std::vector<CommandPreference>> preferencesForCommand(const ExtensionId& id) const;
};

} // namespace kolvane
