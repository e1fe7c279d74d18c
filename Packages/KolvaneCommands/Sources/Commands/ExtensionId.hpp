#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The identity of an installed extension or of one of its commands. Both
// processes key their per-command state by it, and its raw form
// "<name>__<id>" is the command identifier on the wire. Equality, hashing,
// the description and the JSON form all go through the raw form alone.
struct ExtensionId {
    // The extension name, or "<extension name>.<command name>" for a command.
    std::string name;
    // The UUID text of the extension or command, or "dev" when there is none.
    std::string id;

    static constexpr std::string_view kDevId = "dev";
    static constexpr std::string_view kSeparator = "__";

    // An absent UUID gives "dev"; a present one is stored unchanged.
    ExtensionId(std::string name, std::optional<std::string> uuid);
    // A command's identity: name "<extension name>.<command name>".
    ExtensionId(std::string_view extensionName, std::string_view commandName, std::optional<std::string> uuid);

    // Parses "<name>__<id>": exactly one "__" (occurrences scanned left to
    // right without overlap). Anything else gives absent and logs the error
    // line "Invalid package command id: <raw>".
    static std::optional<ExtensionId> fromRawValue(std::string_view raw);

    std::string rawValue() const;
    // The id, or absent for a development identity.
    std::optional<std::string> uuid() const;
    bool isDev() const { return id == kDevId; }
    // The part of the name after its last "."; the whole name without one.
    std::string commandName() const;
    // The raw form.
    std::string description() const { return rawValue(); }
    std::string debugDescription() const { return rawValue(); }
    // "extension_" followed by the raw form: the catalogue's cache key.
    std::string key() const { return "extension_" + rawValue(); }

    // JSON: one string, the raw form.
    Value encoded() const { return Value(rawValue()); }
    // A text that does not parse fails as corrupted data at the reader's coding path.
    static Expected<ExtensionId> decode(const ValueReader& reader);

    bool operator==(const ExtensionId& other) const { return rawValue() == other.rawValue(); }
};

} // namespace kolvane

template <> struct std::hash<kolvane::ExtensionId> {
    std::size_t operator()(const kolvane::ExtensionId& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue());
    }
};
