#pragma once
#include <optional>
#include <string_view>

namespace kolvane {

// The kinds of view-tree nodes; raw values equal the case names.
enum class ViewModelKind {
    commandView,
    listView,
    listViewSection,
    listViewItem,
    detailView,
    formView,
    formViewTextField,
    formViewTextArea,
    formViewCheckbox,
    formViewDropdown,
    formViewButton,
    formViewSeparator,
    formViewTokenEditor,
    formViewDatePicker,
};

std::string_view rawValue(ViewModelKind kind);
// Exact, case-sensitive.
std::optional<ViewModelKind> viewModelKindFromRawValue(std::string_view raw);

} // namespace kolvane
