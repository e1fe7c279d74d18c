#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/PathComponent.hpp"

#include <string>
#include <string_view>

namespace kolvane {

// Outside text (an extension name, a UUID, a command name) that becomes a file
// or folder name must be one plain path component (`isPlainPathComponent`).
// Joining anything else to a folder could leave it.
// The text itself when it is one plain path component; otherwise the error
// "Invalid <what> "<text>": it must be one plain file name (not empty, not "."
// or "..", without "/" or NUL)", NUL shown as \0.
Result<std::string> plainPathComponent(std::string_view text, std::string_view what);

} // namespace kolvane
