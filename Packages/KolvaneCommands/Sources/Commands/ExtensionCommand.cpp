/*
 * Converts a command's keywords between the stored comma-separated text and collections. Splitting
 * works on views into the stored string and copies a piece only when it enters the set. A round
 * trip is not exact: order and duplicates are lost, and a keyword that contains a comma comes back
 * as two.
 */
#include "KolvaneCommands/Commands/ExtensionCommand.hpp"

#include <string_view>

namespace kolvane {

namespace {

// White space and line breaks at both ends, ASCII and the common Unicode ones.
std::string_view trimmed(std::string_view text) {
    // UTF-8 sequences are compared whole, because a lone byte such as A0 also ends ordinary
    // letters ("à" is C3 A0).
    static constexpr std::string_view kMultiByteSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Gives the byte length of the space found at the front; 0 ends the trimming loop below.
    auto leadingSpace = [](std::string_view rest) -> std::size_t {
        if (!rest.empty() && std::string_view(" \t\n\r\v\f").find(rest.front()) != std::string_view::npos) return 1;
        for (auto space : kMultiByteSpaces)
            if (rest.starts_with(space)) return space.size();
        return 0;
    };
    auto trailingSpace = [](std::string_view rest) -> std::size_t {
        if (!rest.empty() && std::string_view(" \t\n\r\v\f").find(rest.back()) != std::string_view::npos) return 1;
        for (auto space : kMultiByteSpaces)
            if (rest.ends_with(space)) return space.size();
        return 0;
    };
    while (auto size = leadingSpace(text))
        text.remove_prefix(size);
    while (auto size = trailingSpace(text))
        text.remove_suffix(size);
    return text;
}

} // namespace

std::set<std::string> ExtensionCommand::keywordsList() const {
    std::set<std::string> result;
    std::string_view rest = keywords ? std::string_view(*keywords) : std::string_view();
    while (true) {
        auto comma = rest.find(',');
        // For "a, b," the pieces are "a", "b" and "": without a further comma, substr takes the
        // whole rest.
        result.emplace(trimmed(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}

std::optional<std::string> ExtensionCommand::joinedKeywords(const std::optional<std::vector<std::string>>& keywords) {
    if (!keywords) return std::nullopt;
    std::string joined;
    for (const auto& keyword : *keywords) {
        if (!joined.empty()) joined += ",";
        joined += keyword;
    }
    // An empty list gives an empty text, not an absent one.
    return joined;
}

} // namespace kolvane
