#include "KolvaneCommands/API/UI/ListViewItemModel.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

namespace {

Value optionalText(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

// Only the light image data travels to the command.
Value iconDictionary(const std::optional<CommandImage>& icon) {
    if (!icon) return Value();
    return Value(ValueMap{{"imageData", optionalText(icon->imageData)}});
}

} // namespace

Result<ListViewItemModel> ListViewItemModel::make(ValueMap& data, const ViewCallback& callback) {
    auto node = KOLVANE_TRY(ViewModelNode::make(ViewModelKind::listViewItem, data));
    auto id = KOLVANE_TRY(requiredConvertedViewId(data));
    auto title = KOLVANE_TRY(requiredViewText("title", data));
    ListViewItemModel item{std::move(node), std::move(id), std::move(title)};
    if (const auto* icon = lenientViewMap("icon", data)) item.icon = CommandImage::make(*icon);
    item.subtitle = lenientViewText("subtitle", data);
    item.accessoryTitle = lenientViewText("accessoryTitle", data);
    if (const auto* icon = lenientViewMap("accessoryIcon", data)) item.accessoryIcon = CommandImage::make(*icon);
    item.index = lenientViewText("index", data);
    if (auto identifier = lenientViewText("actions", data)) {
        item.actions = [callback, identifier = std::move(*identifier),
                        assetURL = item.node.assetURL](const ListViewItemModel& asking, ActionsCompletion completion) {
            callback(identifier, Value(asking.dictionary()),
                     ActionPanelViewModel::replyHandler(assetURL, callback.weak(), std::move(completion)));
        };
    }
    return item;
}

ValueMap ListViewItemModel::dictionary() const {
    return ValueMap{
        {"id", Value(id)},
        {"title", Value(title)},
        {"icon", iconDictionary(icon)},
        {"subtitle", optionalText(subtitle)},
        {"accessoryTitle", optionalText(accessoryTitle)},
        {"accessoryIcon", iconDictionary(accessoryIcon)},
        {"index", optionalText(index)},
    };
}

} // namespace kolvane
