#pragma once
#include "KolvaneKit/Helpers/Result.hpp"

#include <string>
#include <string_view>

namespace kolvane {

// Outside text (an extension name, a UUID, a command name) that becomes a file
// or folder name must be one plain path component: not empty, not "." or "..",
// without "/" and without NUL. Joining anything else to a folder could leave it.
bool isPlainPathComponent(std::string_view text);

// The text itself when it is one plain path component; otherwise the error
// "Invalid <what> "<text>": it must be one plain file name (not empty, not "."
// or "..", without "/" or NUL)", NUL shown as \0.
Result<std::string> plainPathComponent(std::string_view text, std::string_view what);

} // namespace kolvane
