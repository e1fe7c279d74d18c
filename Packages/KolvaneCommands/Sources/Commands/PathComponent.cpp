/*
 * Tests whether text can serve as a single file or folder name, and builds the error that quotes
 * it when it cannot.
 */
#include "KolvaneCommands/Commands/PathComponent.hpp"

#include <fmt/format.h>

namespace kolvane {

// Only whole names are refused: ".." fails, while "..a" and ".hidden" pass, as does a backslash.
bool isPlainPathComponent(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

Result<std::string> plainPathComponent(std::string_view text, std::string_view what) {
    if (isPlainPathComponent(text)) return std::string(text);
    std::string shown;
    for (char c : text)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return std::unexpected(KolvaneError(fmt::format(
        "Invalid {} \"{}\": it must be one plain file name (not empty, not \".\" or \"..\", without \"/\" or NUL)",
        what, shown)));
}

} // namespace kolvane
