/*
 * Returns plain text unchanged and wraps the rest in single quotes: `it's` becomes `'it'\''s'`.
 */
#include "launcher/ShellWord.hpp"

#include <algorithm>

namespace kolvane::launcher {

std::string shellWord(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._/+,:@%=-").find(c) != std::string_view::npos;
    };
    // Empty text must come out as '', or the shell would see no word at all.
    if (!text.empty() && std::ranges::all_of(text, plain)) return std::string(text);
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace kolvane::launcher
