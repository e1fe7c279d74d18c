#pragma once
#include <string>
#include <string_view>

namespace kolvane::launcher {

// The text as one word that a POSIX shell reads back unchanged: as it is when it
// holds only letters, digits and "._/+,:@%=-", else in single quotes (a quote
// inside becomes '\''). For commands that the launcher prints for people to
// copy, such as `kolvane build 'My Links'`.
std::string shellWord(std::string_view text);

} // namespace kolvane::launcher
