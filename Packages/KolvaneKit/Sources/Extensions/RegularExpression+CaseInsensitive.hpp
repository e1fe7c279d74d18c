#pragma once
#include "Platform/Text/RegularExpression.hpp"

#include <string_view>

namespace kolvane {

// The pattern compiled with the case-insensitive option and no other. For the
// program's own constant patterns only: one that does not compile is a
// programming error and stops the process with
// "Invalid regular expression <pattern>: <error>".
RegularExpression caseInsensitiveRegularExpression(std::string_view pattern);

} // namespace kolvane
