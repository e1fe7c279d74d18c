#pragma once
#include <string_view>

namespace kolvane {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool isValidUTF8(std::string_view text);

} // namespace kolvane
