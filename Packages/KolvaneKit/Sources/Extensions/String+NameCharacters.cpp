/*
 * Names are checked one Unicode scalar at a time against a single set of forbidden characters. The
 * test that finds the first such character also picks the ones to mark in the error text, so the
 * two cannot disagree. A text passes unchanged or is refused as a whole; nothing is stripped from
 * it.
 */
#include "KolvaneKit/Extensions/String+NameCharacters.hpp"

#include "Platform/Text/Unicode.hpp"

#include <fmt/format.h>

namespace kolvane {

namespace {

bool isForbidden(char32_t scalar) {
    // A tab only moves along the line, as whitespace it is part of names.
    if (scalar == U'\t') return false;
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return true;
    switch (scalar) {
    case 0x061C: // Arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
    }
}

} // namespace

std::optional<char32_t> firstForbiddenNameCharacter(std::string_view text) {
    for (char32_t scalar : Unicode::scalars(text))
        if (isForbidden(scalar)) return scalar;
    return std::nullopt;
}

Result<std::string> checkedName(std::string_view text, std::string_view what) {
    const auto forbidden = firstForbiddenNameCharacter(text);
    if (!forbidden) return std::string(text);
    // The message must not carry what it complains about, so a line feed between a and b is shown
    // as "a<U+000A>b". Other scalars are encoded back to UTF-8 unchanged.
    std::string shown;
    for (char32_t scalar : Unicode::scalars(text)) {
        if (isForbidden(scalar))
            shown += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(scalar));
        else
            Unicode::appendUTF8(shown, scalar);
    }
    return std::unexpected(
        KolvaneError(fmt::format("Invalid {} \"{}\": a name may not hold control characters (U+{:04X})", what, shown,
                                 static_cast<std::uint32_t>(*forbidden))));
}

} // namespace kolvane
