#pragma once
#include <string_view>

namespace kolvane {

// Posted on the default notification centre, on the main thread, with no object
// and no user information, after every change of what is installed (and after
// every failed attempt at one), so that lists of commands refresh.
inline constexpr std::string_view didUpdateExtensionCommands = "didUpdateExtensionCommands";

} // namespace kolvane
