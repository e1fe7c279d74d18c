#include "launcher/TerminalText.hpp"

#include <fmt/format.h>

namespace kolvane::launcher {

namespace {

enum class LineBreaks { escape, indent, keep };

std::string escaped(std::string_view text, LineBreaks lineBreaks) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F in UTF-8.
        if (byte == 0xC2 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                result += fmt::format("\\u{:04x}", next);
                ++index;
                continue;
            }
        }
        if (byte >= 0x20 && byte != 0x7F) {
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
        case '\t':
            result += "\\t";
            break;
        default:
            result += fmt::format("\\x{:02x}", byte);
        }
    }
    return result;
}

} // namespace

std::string TerminalText::line(std::string_view text) {
    return escaped(text, LineBreaks::escape);
}

std::string TerminalText::block(std::string_view text) {
    return escaped(text, LineBreaks::indent);
}

std::string TerminalText::lines(std::string_view text) {
    return escaped(text, LineBreaks::keep);
}

} // namespace kolvane::launcher
