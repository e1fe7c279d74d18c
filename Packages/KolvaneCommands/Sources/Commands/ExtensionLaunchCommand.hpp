#pragma once
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// The command that a loaded package runs, with the preference values that
// apply to it (the extension's and the command's own, merged).
struct ExtensionLaunchCommand {
    // Named "<extension name>.<command name>".
    ExtensionId id;
    std::optional<std::vector<ExtensionPreference>> preferences;

    ExtensionLaunchCommand(ExtensionId id, std::optional<std::vector<ExtensionPreference>> preferences)
        : id(std::move(id)), preferences(std::move(preferences)) {}

    // The command's name inside its extension: the part of the identity's name after its last ".".
    std::string name() const { return id.commandName(); }

    // {"id": "<raw form>", "preferences": [...]}; "preferences" only when present.
    Value encoded() const;
    // "id" is required; "preferences" may be missing or null.
    static Expected<ExtensionLaunchCommand> decode(const ValueReader& reader);

    bool operator==(const ExtensionLaunchCommand&) const = default;
};

} // namespace kolvane
