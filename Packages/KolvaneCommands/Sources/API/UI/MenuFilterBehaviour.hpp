#pragma once
#include <optional>
#include <string_view>

namespace kolvane {

// Whether a menu is filtered the launcher's way or by the command. Raw values
// "default" and "custom" (`default` is a C++ keyword, hence `standard`).
enum class MenuFilterBehaviour { standard, custom };

std::string_view rawValue(MenuFilterBehaviour behaviour);
// Exact, case-sensitive.
std::optional<MenuFilterBehaviour> menuFilterBehaviourFromRawValue(std::string_view raw);
// Custom only for exactly "custom"; anything else, or nothing, is the default.
MenuFilterBehaviour menuFilterBehaviour(const std::optional<std::string_view>& raw);

} // namespace kolvane
