#pragma once
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/CommandImage.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"

#include <functional>
#include <optional>
#include <string>

namespace kolvane {

// One row of a list ("listViewItem").
struct ListViewItemModel {
    using ActionsCompletion = Completion<std::optional<ActionPanelViewModel>>;

    ViewModelNode node;
    std::string id;
    std::string title;
    std::optional<CommandImage> icon;
    std::optional<std::string> subtitle;
    std::optional<std::string> accessoryTitle;
    std::optional<CommandImage> accessoryIcon;
    std::optional<std::string> index;
    // Asks the command for the actions of an item; the completion is called
    // once, on the thread of the answer. Empty when the node has no "actions".
    std::function<void(const ListViewItemModel&, ActionsCompletion)> actions;

    static Result<ListViewItemModel> make(ValueMap& data, const ViewCallback& callback);
    // The same into an item made empty, so that a list builds its items in place.
    static Result<Unit> make(ListViewItemModel& item, ValueMap& data, const ViewCallback& callback);

    // The `actions` of an item whose node has this "actions" identifier and asset location.
    static std::function<void(const ListViewItemModel&, ActionsCompletion)>
    actionsRequest(const ViewCallback& callback, std::string identifier, std::optional<URL> assetURL);

    // The form in which the item is sent to the command: seven keys, null for what is absent.
    ValueMap dictionary() const;
};

} // namespace kolvane
