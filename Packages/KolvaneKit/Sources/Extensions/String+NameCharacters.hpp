#pragma once
#include "KolvaneKit/Helpers/Result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The first character of the text that has no place in a name: a C0 control
// other than tab (line breaks included), DEL, a C1 control (U+0080 to U+009F), a line
// or paragraph separator (U+2028, U+2029), or a bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069). Terminals read the
// controls as escape sequences or line ends, and bidirectional controls make
// a name read differently from what it is. Absent when there is none.
std::optional<char32_t> firstForbiddenNameCharacter(std::string_view text);

// The text itself when it has no such character; otherwise the error
// "Invalid <what> "<text>": a name may not hold control characters (U+XXXX)",
// the text shown with every such character as its code "<U+XXXX>".
Result<std::string> checkedName(std::string_view text, std::string_view what);

} // namespace kolvane
