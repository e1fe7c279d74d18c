/*
 * Builds a titled section and its rows from one node. Rows are appended straight into the vector
 * by ViewModelFactory, and a failed row fails the section.
 */
#include "KolvaneCommands/API/UI/ListSectionViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

Result<ListSectionViewModel> ListSectionViewModel::make(ValueMap& data, const ViewCallback& callback) {
    auto node = KOLVANE_TRY(ViewModelNode::make(ViewModelKind::listViewSection, data));
    std::vector<ListViewItemModel> items;
    // A missing "id" fails after the items, printing this dictionary with their texts.
    const auto* id = viewValue("id", data);
    // The scope opens only when the identifier is going to be rejected, and it lasts until the
    // function returns. The rows then leave their texts in the dictionary for the error to print;
    // with a usable "id" the surrounding setting stays in force.
    std::optional<ViewModelFactory::TextsScope> kept;
    if (!id || !(id->isInteger() || id->isString())) kept.emplace(false);
    if (auto* elements = lenientViewMapList("items", data)) {
        items.reserve(elements->size());
        for (auto& element : *elements)
            KOLVANE_TRY(ViewModelFactory::appendIfKind(items, *element.asMap(), data, callback));
    }
    auto convertedId = KOLVANE_TRY(requiredConvertedViewId(data));
    return ListSectionViewModel{std::move(node), std::move(convertedId), lenientViewText("title", data),
                                lenientViewText("subtitle", data), std::move(items)};
}

} // namespace kolvane
