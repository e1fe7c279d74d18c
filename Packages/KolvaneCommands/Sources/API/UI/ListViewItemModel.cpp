/*
 * Builds one list row from its node and prepares the request that later asks the command for the
 * row's actions. make() finds its keys in a single walk, validates the required ones, and only
 * then reads texts, which may move out of the node. The request sends dictionary() of the row it
 * is called with and passes the answer to the completion through a reply handler of
 * ActionPanelViewModel.
 */
#include "KolvaneCommands/API/UI/ListViewItemModel.hpp"

#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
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
    // No icon gives null, whereas an icon without image data gives a map whose "imageData" is
    // null.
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
// Enumerators and names must stay in the same order, because values[key::title] uses the
// enumerator as a position; this check covers the names alone. A forgotten name leaves an empty
// text at the end of the array, which sorts before "title" and stops the build.
static_assert(std::ranges::is_sorted(kItemKeys));

} // namespace

Result<ListViewItemModel> ListViewItemModel::make(ValueMap& data, const ViewCallback& callback) {
    ListViewItemModel item{};
    KOLVANE_TRY(make(item, data, callback));
    return item;
}

Result<Unit> ListViewItemModel::make(ListViewItemModel& item, ValueMap& data, const ViewCallback& callback) {
    const auto values = viewValues(data, kItemKeys);
    // The reads that can fail come first, so that a failure prints the dictionary
    // as it came; nothing after them fails, so the texts may then leave it.
    for (auto [index, name] : {std::pair(key::nodeId, "nodeId"), std::pair(key::path, "path")})
        if (!isViewText(values[index])) return std::unexpected(requiredViewText(values[index], name, data).error());
    // An integer or a text is accepted. The required readers in these checks are called just for
    // their error, so whatever a check rejects must also fail in its reader.
    if (const auto* id = values[key::id]; !(id && id->isInteger()) && !isViewText(id))
        return std::unexpected(requiredConvertedViewId(id, data).error());
    if (!isViewText(values[key::title]))
        return std::unexpected(requiredViewText(values[key::title], "title", data).error());

    // The innermost TextsScope decides whether texts are moved or copied. Each value is read once
    // below, since a moved text is gone from the dictionary.
    const ViewTexts texts(ViewModelFactory::mayTakeTexts());
    item.node = ViewModelNode{ViewModelKind::listViewItem, texts.required(values[key::nodeId]),
                              texts.required(values[key::path]), texts.lenient(values[key::tag]),
                              lenientViewURL(values[key::assetURL])};
    // The pointer cannot be null after the check above. An integer 42 becomes "42", the same
    // identifier as the text "42".
    if (auto number = values[key::id]->asInteger())
        item.id = std::to_string(*number);
    else
        item.id = texts.required(values[key::id]);
    item.title = texts.required(values[key::title]);
    if (const auto* icon = lenientViewMap(values[key::icon])) item.icon = CommandImage::make(*icon);
    item.subtitle = texts.lenient(values[key::subtitle]);
    item.accessoryTitle = texts.lenient(values[key::accessoryTitle]);
    if (const auto* icon = lenientViewMap(values[key::accessoryIcon])) item.accessoryIcon = CommandImage::make(*icon);
    item.index = texts.lenient(values[key::index]);
    // This read relies on item.node being filled already, because the request keeps its own copy
    // of the asset location.
    if (auto identifier = texts.lenient(values[key::actions]))
        item.actions = actionsRequest(callback, std::move(*identifier), item.node.assetURL);
    return Unit();
}

std::function<void(const ListViewItemModel&, ListViewItemModel::ActionsCompletion)>
ListViewItemModel::actionsRequest(const ViewCallback& callback, std::string identifier, std::optional<URL> assetURL) {
    return [callback, identifier = std::move(identifier),
            assetURL = std::move(assetURL)](const ListViewItemModel& asking, ActionsCompletion completion) {
        // The payload describes the row given at the call, not the one the request was built with,
        // so the closure holds no reference to a row and stays valid when rows are copied or
        // moved.
        callback(identifier, Value(asking.dictionary()),
                 ActionPanelViewModel::replyHandler(assetURL, callback.weak(), std::move(completion)));
    };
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
