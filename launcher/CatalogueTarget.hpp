#pragma once
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane::launcher {

// An installed extension, or one of its commands, named on the command line as
// "<extension>" or "<extension>.<command>". An extension is named by its name,
// or by its identity "<name>__<uuid or dev>" when several share the name.
struct CatalogueTarget {
    ExtensionDetails details;
    std::optional<ExtensionCommandDetails> command;

    // Fails with a message that says what is installed instead.
    static std::expected<CatalogueTarget, std::string> resolve(std::string_view text, ExtensionRegistry& registry);
};

} // namespace kolvane::launcher
