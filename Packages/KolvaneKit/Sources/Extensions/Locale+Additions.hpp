#pragma once
#include "Platform/Foundation/Locale.hpp"

#include <string>

namespace kolvane {

// "<language code>-<region code>" ("en-US"), with "Unknown Language" or
// "Unknown Region" for a code the locale does not have.
std::string string(const Locale& locale);

} // namespace kolvane
