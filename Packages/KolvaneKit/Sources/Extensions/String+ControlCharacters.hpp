#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// What happens to line breaks when control characters are escaped.
enum class LineBreaks {
    escape, // shown as "\n" like every other control character
    indent, // kept, each further line indented by two spaces
    keep,   // kept as they are
};

// The text with its control characters (C0, DEL and the C1 range U+0080 to
// U+009F, which terminals read as escape sequences or line ends) and its
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069) shown escaped: "\r", "\x1b", "\u009b", "\u202e". Tabs and the
// bidirectional marks stay as they are. Text that others wrote can then be shown
// on a terminal or in a log without driving it, forging lines or reading
// otherwise than it is.
std::string escapingControlCharacters(std::string_view text, LineBreaks lineBreaks);

} // namespace kolvane
