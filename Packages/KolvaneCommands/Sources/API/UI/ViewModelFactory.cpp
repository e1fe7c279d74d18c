#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <fmt/format.h>

namespace kolvane {

namespace {

// The nesting of the build on this thread; a tree is built on one thread, synchronously.
thread_local std::size_t buildDepth = 0;

struct DepthScope {
    DepthScope() { ++buildDepth; }
    ~DepthScope() { --buildDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

template <typename Model> Result<ViewModel> wrap(Result<Model> model) {
    if (!model) return std::unexpected(std::move(model).error());
    return ViewModel(std::move(*model));
}

template <typename Item> Result<ViewModel> wrapItem(Result<Item> item) {
    if (!item) return std::unexpected(std::move(item).error());
    return ViewModel(FormItemViewModel(std::move(*item)));
}

} // namespace

Result<ViewModel> ViewModelFactory::create(ValueMap& data, const ValueMap& parent, const ViewCallback& callback) {
    DepthScope depth;
    if (buildDepth > kMaximumDepth)
        return std::unexpected(KolvaneError(fmt::format("View tree nested deeper than {} levels", kMaximumDepth)));

    auto kindText = KOLVANE_TRY(requiredViewText("kind", data));
    auto kind = viewModelKindFromRawValue(kindText);
    if (!kind) return std::unexpected(KolvaneError("Unknown view kind '" + kindText + "'"));
    if (&data != &parent) setViewAssetURL(data, lenientViewURL("assetURL", parent));

    switch (*kind) {
    case ViewModelKind::commandView:
        return wrap(CommandViewModel::make(data, callback));
    case ViewModelKind::listView:
        return wrap(ListViewModel::make(data, callback));
    case ViewModelKind::listViewSection:
        return wrap(ListSectionViewModel::make(data, callback));
    case ViewModelKind::listViewItem:
        return wrap(ListViewItemModel::make(data, callback));
    case ViewModelKind::detailView:
        return wrap(DetailViewModel::make(data, callback));
    case ViewModelKind::formView:
        return wrap(FormViewModel::make(data, callback));
    case ViewModelKind::formViewTextField:
        return wrapItem(FormItemTextFieldViewModel::make(data));
    case ViewModelKind::formViewTextArea:
        return wrapItem(FormItemTextAreaViewModel::make(data));
    case ViewModelKind::formViewCheckbox:
        return wrapItem(FormItemCheckboxViewModel::make(data, callback));
    case ViewModelKind::formViewDropdown:
        return wrapItem(FormItemDropDownViewModel::make(data, callback));
    case ViewModelKind::formViewButton:
        return wrapItem(FormItemButtonViewModel::make(data, callback));
    case ViewModelKind::formViewSeparator: {
        auto node = KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewSeparator, data));
        return ViewModel(FormItemViewModel(FormItemSeparatorViewModel{std::move(node)}));
    }
    case ViewModelKind::formViewTokenEditor:
        return wrapItem(FormItemTokenEditorViewModel::make(data, callback));
    case ViewModelKind::formViewDatePicker:
        return wrapItem(FormItemDatePickerViewModel::make(data));
    }
    return std::unexpected(KolvaneError("Unknown view kind '" + kindText + "'"));
}

} // namespace kolvane
