#include "KolvaneCommands/API/UI/ListViewItemModel.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <algorithm>
#include <array>
#include <string_view>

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

namespace {

// The keys of an item node, in byte order, so that they are all found in one walk.
namespace key {
enum { accessoryIcon, accessoryTitle, actions, assetURL, icon, id, index, nodeId, path, subtitle, tag, title, count };
}
constexpr std::array<std::string_view, key::count> kItemKeys{
    "accessoryIcon", "accessoryTitle", "actions", "assetURL", "icon", "id",
    "index",         "nodeId",         "path",    "subtitle", "tag",  "title"};
static_assert(std::ranges::is_sorted(kItemKeys));

} // namespace

Result<ListViewItemModel> ListViewItemModel::make(ValueMap& data, const ViewCallback& callback) {
    ListViewItemModel item{};
    KOLVANE_TRY(make(item, data, callback));
    return item;
}

Result<Unit> ListViewItemModel::make(ListViewItemModel& item, ValueMap& data, const ViewCallback& callback) {
    const auto values = viewValues(data, kItemKeys);
    item.node = KOLVANE_TRY(
        ViewModelNode::make(ViewModelKind::listViewItem, data,
                            {values[key::nodeId], values[key::path], values[key::tag], values[key::assetURL]}));
    item.id = KOLVANE_TRY(requiredConvertedViewId(values[key::id], data));
    item.title = KOLVANE_TRY(requiredViewText(values[key::title], "title", data));
    if (const auto* icon = lenientViewMap(values[key::icon])) item.icon = CommandImage::make(*icon);
    item.subtitle = lenientViewText(values[key::subtitle]);
    item.accessoryTitle = lenientViewText(values[key::accessoryTitle]);
    if (const auto* icon = lenientViewMap(values[key::accessoryIcon])) item.accessoryIcon = CommandImage::make(*icon);
    item.index = lenientViewText(values[key::index]);
    if (auto identifier = lenientViewText(values[key::actions])) {
        item.actions = [callback, identifier = std::move(*identifier),
                        assetURL = item.node.assetURL](const ListViewItemModel& asking, ActionsCompletion completion) {
            callback(identifier, Value(asking.dictionary()),
                     ActionPanelViewModel::replyHandler(assetURL, callback.weak(), std::move(completion)));
        };
    }
    return Unit();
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
