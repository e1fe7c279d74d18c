/*
 * Maps the filter setting to and from its raw text, with a strict and a lenient reader: for
 * "Custom" the strict one gives nullopt and the lenient one gives standard.
 */
#include "KolvaneCommands/API/UI/MenuFilterBehaviour.hpp"

namespace kolvane {

std::string_view rawValue(MenuFilterBehaviour behaviour) {
    return behaviour == MenuFilterBehaviour::custom ? "custom" : "default";
}

std::optional<MenuFilterBehaviour> menuFilterBehaviourFromRawValue(std::string_view raw) {
    if (raw == "default") return MenuFilterBehaviour::standard;
    if (raw == "custom") return MenuFilterBehaviour::custom;
    return std::nullopt;
}

MenuFilterBehaviour menuFilterBehaviour(const std::optional<std::string_view>& raw) {
    return raw && *raw == "custom" ? MenuFilterBehaviour::custom : MenuFilterBehaviour::standard;
}

} // namespace kolvane
