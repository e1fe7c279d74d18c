#pragma once
#include "Platform/AppKit/Color.hpp"

#include <optional>
#include <string_view>

namespace kolvane {

// Reads the colour strings of extensions and settings: hexadecimal with three,
// four, six or eight digits ("#" optional for six and eight), rgb()/rgba() with
// integers or percentages, hsl()/hsla(), and the CSS keywords, ignoring case
// and surrounding white space. Six parsers are tried in that order and the
// first that gives a colour wins. Safe from any thread.
class ColorStringParser {
  public:
    static std::optional<Color> parse(std::string_view text);

    ColorStringParser() = delete;
};

} // namespace kolvane
