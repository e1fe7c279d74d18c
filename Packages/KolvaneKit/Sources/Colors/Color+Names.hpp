#pragma once
#include "Platform/AppKit/Color.hpp"

#include <map>
#include <string>

namespace kolvane {

// The CSS colour keywords (lower case) with their colours, and "transparent"
// for the clear colour: 149 entries, built once on first use and never changed.
const std::map<std::string, Color, std::less<>>& namesToColorMap();

} // namespace kolvane
