#pragma once

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kolvane::launcher {

// What a window would show of a view-model tree, as one JSON-like value and as
// a readable outline made from that value (so both always hold the same).
struct ViewOutline {
    // What the user chose that the models do not hold.
    struct Choices {
        std::string searchText;
        std::optional<std::string> selectedItemId;
    };

    // The shown view (the selected child of a command view, or the root itself):
    // "view" (its kind, null when a command view shows no child), its title, loading
    // flag, search bar, sections and items, Markdown, form items, submit title and
    // action panel; a command view adds "selectedView" and the tags of its "views".
    static Value value(const ViewModel& root, const Choices& choices);
    // Lines of text, without a final line break; the selected item's actions
    // (see setSelectedItemActions) only when `itemActions`.
    static std::string text(const Value& outline, bool itemActions = false);
    // Adds to the selected list item of an outline its action panel (panelValue),
    // under "actions": a window shows the selected item's actions, which the
    // command gives only when asked. False when no item is selected.
    static bool setSelectedItemActions(Value& outline, Value panel);

    // An action panel (also the answer to a submenu or a drop-down menu):
    // {"title", "sections": [{"title", "items": [{"id", "title", "shortcut", "submenu"}]}]}.
    static Value panelValue(const ActionPanelViewModel& panel);
    // A token editor's suggestions: [{"id", "title", "style"}].
    static Value tokensValue(const std::vector<FormItemTokenEditorViewModel::Value>& tokens);
};

} // namespace kolvane::launcher
