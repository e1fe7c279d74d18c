#include "KolvaneKit/Extensions/String+ControlCharacters.hpp"

#include <fmt/format.h>

namespace kolvane {

std::string escapingControlCharacters(std::string_view text, LineBreaks lineBreaks) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // C1 controls are 0xC2 followed by 0x80 to 0x9F in UTF-8.
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                result += fmt::format("\\u{:04x}", next);
                ++index;
                continue;
            }
        }
        // The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
        // U+2066 to U+2069) reorder the rest of a terminal's line, so that it reads
        // otherwise than it is; the marks (U+200E, U+200F, U+061C), which
        // right-to-left text needs, only settle their neighbours and stay.
        if (byte == 0xE2 && index + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[index + 1]);
            const auto third = static_cast<unsigned char>(text[index + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                result += fmt::format("\\u{:04x}", 0x2000 + ((second & 0x3F) << 6) + (third & 0x3F));
                index += 2;
                continue;
            }
        }
        // Tabs stay: they move the cursor only along the line.
        if ((byte >= 0x20 && byte != 0x7F) || byte == '\t') {
            result += static_cast<char>(byte);
            continue;
        }
        switch (byte) {
        case '\n':
            result += lineBreaks == LineBreaks::escape ? "\\n" : lineBreaks == LineBreaks::indent ? "\n  " : "\n";
            break;
        case '\r':
            result += "\\r";
            break;
        default:
            result += fmt::format("\\x{:02x}", byte);
        }
    }
    return result;
}

} // namespace kolvane
