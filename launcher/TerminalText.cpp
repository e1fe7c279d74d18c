/*
 * Passes text to one shared escaping function; the three entry points differ only in what becomes
 * of a line break: escaped, indented or kept.
 */
#include "launcher/TerminalText.hpp"

#include "KolvaneKit/Extensions/String+ControlCharacters.hpp"

namespace kolvane::launcher {

std::string TerminalText::line(std::string_view text) {
    return escapingControlCharacters(text, LineBreaks::escape);
}

std::string TerminalText::block(std::string_view text) {
    return escapingControlCharacters(text, LineBreaks::indent);
}

std::string TerminalText::lines(std::string_view text) {
    return escapingControlCharacters(text, LineBreaks::keep);
}

} // namespace kolvane::launcher
