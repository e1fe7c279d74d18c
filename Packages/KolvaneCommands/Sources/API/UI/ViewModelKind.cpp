/*
 * Converts view kinds to their texts and back through one table. The enum's numeric value is the
 * table index, so a kind added in the middle of one must go to the same place in the other.
 */
#include "KolvaneCommands/API/UI/ViewModelKind.hpp"

#include <array>

namespace kolvane {

namespace {

// In the order of the cases.
constexpr std::array<std::string_view, 14> kRawValues = {
    "commandView",    "listView",          "listViewSection",     "listViewItem",       "detailView",
    "formView",       "formViewTextField", "formViewTextArea",    "formViewCheckbox",   "formViewDropdown",
    "formViewButton", "formViewSeparator", "formViewTokenEditor", "formViewDatePicker",
};

} // namespace

std::string_view rawValue(ViewModelKind kind) {
    return kRawValues[static_cast<std::size_t>(kind)];
}

std::optional<ViewModelKind> viewModelKindFromRawValue(std::string_view raw) {
    // The index of the match becomes the kind: "listViewItem" sits at index 3 and gives the fourth
    // enumerator.
    for (std::size_t index = 0; index < kRawValues.size(); ++index)
        if (kRawValues[index] == raw) return static_cast<ViewModelKind>(index);
    return std::nullopt;
}

} // namespace kolvane
