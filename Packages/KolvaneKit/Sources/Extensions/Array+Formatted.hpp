#pragma once
#include "Platform/Foundation/Locale.hpp"

#include <string>
#include <vector>

namespace kolvane {

// The items named as one list in the locale's way ("a, b, and c" in English);
// joinedAsList() when the locale has no list patterns.
std::string formatted(const std::vector<std::string>& items, const Locale& locale = Locale::current());

// The items joined with ", ", with " and " before the last: "a, b and c", "a and
// b", "a"; empty for none. Commas inside an item stay as they are.
std::string joinedAsList(const std::vector<std::string>& items);

} // namespace kolvane
