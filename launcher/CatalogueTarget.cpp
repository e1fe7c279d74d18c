/*
 * Turns the text a user typed into an installed extension, with or without one of its commands, or
 * into a message that can be shown as it stands. resolve() first takes the whole text as an
 * extension and splits it at its last dot only when that finds nothing; both tries go through
 * matching() for the candidates and single() for the one result.
 */
#include "launcher/CatalogueTarget.hpp"

#include <fmt/format.h>

namespace kolvane::launcher {

namespace {

std::unexpected<std::string> failure(std::string message) {
    return std::unexpected(std::move(message));
}

// The installed extensions that the text names; an identity names one at most.
std::vector<Extension> matching(std::string_view text, const std::vector<Extension>& installed) {
    std::vector<Extension> found;
    // Identities go first, in a pass of their own, so that an extension whose name equals
    // another's identity cannot hide it.
    for (const auto& extension : installed)
        if (extension.id().rawValue() == text) return {extension};
    for (const auto& extension : installed)
        if (extension.name == text) found.push_back(extension);
    return found;
}

std::expected<ExtensionDetails, std::string> single(std::string_view text, const std::vector<Extension>& found,
                                                    ExtensionRegistry& registry) {
    if (found.size() > 1) {
        std::string identities;
        for (const auto& extension : found)
            identities += (identities.empty() ? "" : ", ") + extension.id().rawValue();
        return failure(
            fmt::format("'{}' names several installed extensions ({}): give one of these", text, identities));
    }
    // found must not be empty here; resolve() checks that before each call.
    auto details = registry.fetchExtension(found.front().id());
    if (!details) return failure("the catalogue lost extension '" + found.front().id().rawValue() + "'");
    return std::move(*details);
}

} // namespace

std::expected<CatalogueTarget, std::string> CatalogueTarget::resolve(std::string_view text,
                                                                     ExtensionRegistry& registry) {
    const auto installed = registry.fetchAllExtensions();
    // The whole text comes first so that a name with a dot works: with "a.b" installed, "a.b"
    // means that extension even if "a" has a command "b".
    if (auto found = matching(text, installed); !found.empty()) {
        auto details = single(text, found, registry);
        if (!details) return std::unexpected(details.error());
        return CatalogueTarget{std::move(*details), std::nullopt};
    }
    const auto dot = text.rfind('.');
    const auto extensionText = dot == std::string_view::npos ? text : text.substr(0, dot);
    auto found = matching(extensionText, installed);
    if (found.empty()) return failure(fmt::format("no installed extension '{}' (see kolvane list)", extensionText));
    auto details = single(extensionText, found, registry);
    if (!details) return std::unexpected(details.error());
    // dot is a real position here: without one, extensionText would equal text, which matched
    // nothing above.
    const auto commandName = text.substr(dot + 1);
    for (const auto& command : details->commands)
        if (command.command.name == commandName) {
            // Copied before details is moved from, because command refers into details->commands.
            auto chosen = command;
            return CatalogueTarget{std::move(*details), std::move(chosen)};
        }
    std::string names;
    for (const auto& command : details->commands)
        names += (names.empty() ? "" : ", ") + command.command.name;
    return failure(fmt::format("no command '{}' in extension '{}'; its commands: {}", commandName,
                               details->extension.name, names.empty() ? "none" : names));
}

} // namespace kolvane::launcher
