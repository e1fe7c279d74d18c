/*
 * Converts an identity between its two parts, name and id, and one raw text that joins them with
 * the separator. Decoding reads the text and relies on the same parser as fromRawValue, so both
 * accept the same form.
 */
#include "KolvaneCommands/Commands/ExtensionId.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"

#include <vector>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// The views point into the given text and must not outlive it. There is always at least one piece,
// and neighbouring separators give empty ones.
std::vector<std::string_view> splitAtSeparator(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto found = text.find(ExtensionId::kSeparator, start);
        if (found == std::string_view::npos) break;
        pieces.push_back(text.substr(start, found - start));
        start = found + ExtensionId::kSeparator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace

// An absent uuid and one equal to kDevId give the same id, so the two cannot be told apart later.
ExtensionId::ExtensionId(std::string name, std::optional<std::string> uuid)
    : name(std::move(name)), id(uuid ? std::move(*uuid) : std::string(kDevId)) {}

ExtensionId::ExtensionId(std::string_view extensionName, std::string_view commandName, std::optional<std::string> uuid)
    : ExtensionId(std::string(extensionName) + "." + std::string(commandName), std::move(uuid)) {}

std::optional<ExtensionId> ExtensionId::fromRawValue(std::string_view raw) {
    auto pieces = splitAtSeparator(raw);
    // Exactly one separator is required, so a name or id that contains it cannot be read back; an
    // empty part is accepted.
    if (pieces.size() != 2) {
        logger().error("Invalid package command id: " + std::string(raw));
        return std::nullopt;
    }
    return ExtensionId(std::string(pieces[0]), std::string(pieces[1]));
}

std::string ExtensionId::rawValue() const {
    std::string raw;
    raw.reserve(name.size() + kSeparator.size() + id.size());
    raw.append(name).append(kSeparator).append(id);
    return raw;
}

std::optional<std::string> ExtensionId::uuid() const {
    if (isDev()) return std::nullopt;
    return id;
}

std::string ExtensionId::commandName() const {
    // The last dot counts: "my.tools.search" gives "search", and a name without a dot is returned
    // whole.
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

Expected<ExtensionId> ExtensionId::decode(const ValueReader& reader) {
    auto raw = reader.text();
    if (!raw) return std::unexpected(raw.error());
    // A malformed text is logged by fromRawValue and also returned to the caller as an error.
    auto parsed = fromRawValue(*raw);
    if (!parsed) return std::unexpected(reader.dataCorrupted("Invalid extension id: " + *raw));
    return std::move(*parsed);
}

} // namespace kolvane
