#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// Extended grapheme clusters (UAX #29): what a reader sees as one character,
// e.g. "e" with a combining accent, a flag, an emoji with a skin tone or a
// family joined by zero-width joiners, or a carriage return with its line feed.
class Graphemes {
  public:
    // UTF-8 byte offsets of every cluster boundary, from 0 up to the text's size;
    // the empty text gives {0}.
    static std::vector<std::size_t> boundaries(std::string_view text);
    static std::vector<std::string_view> split(std::string_view text);
    static std::size_t count(std::string_view text);
    // The first cluster, empty for the empty text.
    static std::string_view first(std::string_view text);
    // The text's first `count` clusters (all of them when it has fewer).
    static std::string_view prefix(std::string_view text, std::size_t count);
    // The text without its last `count` clusters (empty when it has fewer).
    static std::string_view droppingLast(std::string_view text, std::size_t count);
};

} // namespace kolvane
