#pragma once
#include <string>
#include <string_view>

namespace kolvane::launcher {

// Text from a command made safe for a terminal: control characters (C0, DEL and
// C1, which terminals read as escape sequences or line ends) are shown escaped,
// so that a command can neither drive the terminal nor forge a line of its own.
struct TerminalText {
    // Every control character but the tab escaped: "\n", "\r", "\x1b", "\u009b".
    static std::string line(std::string_view text);
    // Line breaks kept, each further line indented by two spaces so that it reads
    // as part of the same entry; every other control character escaped.
    static std::string block(std::string_view text);
    // Line breaks kept as they are (for a block that is indented as a whole);
    // every other control character escaped.
    static std::string lines(std::string_view text);
};

} // namespace kolvane::launcher
