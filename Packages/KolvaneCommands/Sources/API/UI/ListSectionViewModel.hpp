#pragma once
#include "KolvaneCommands/API/UI/ListViewItemModel.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// A titled group of list rows ("listViewSection").
struct ListSectionViewModel {
    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    // Only the "listViewItem" nodes of "items"; other kinds are built and dropped.
    std::vector<ListViewItemModel> items;

    static Result<ListSectionViewModel> make(ValueMap& data, const ViewCallback& callback);
};

} // namespace kolvane
