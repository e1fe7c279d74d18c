/*
 * Builds a searchable list from its node, wires its search and selection events to the command,
 * and records what a patch touched. make() reads the node first, because the action panel takes
 * over its asset location, then builds the panel and the sections; a failure in either fails the
 * list. applyPatch() compares the patch with the list's own path and only sets updatesInfo.
 */
#include "KolvaneCommands/API/UI/ListViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

Result<ListViewModel> ListViewModel::make(ValueMap& data, const ViewCallback& callback) {
    ListViewModel list{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::listView, data))};
    list.navigationTitle = lenientViewText("navigationTitle", data);
    list.isLoading = lenientViewBool("isLoading", data);
    list.searchBarHidden = lenientViewBool("searchBarHidden", data);
    list.searchBarPlaceholder = lenientViewText("searchBarPlaceholder", data);
    if (auto identifier = lenientViewText("onSearchTextChange", data))
        list.onSearchTextChange = callback.textHandler(std::move(*identifier));
    if (auto* actions = lenientViewMap("actions", data)) {
        // The list's own asset location, whatever the command put there.
        setViewAssetURL(*actions, list.node.assetURL);
        list.actions = KOLVANE_TRY(ActionPanelViewModel::make(*actions, callback));
    }
    list.throttlingEnabled = lenientViewBool("throttlingEnabled", data);
    if (auto* elements = lenientViewMapList("sections", data)) {
        list.sections.reserve(elements->size());
        for (auto& element : *elements)
            KOLVANE_TRY(ViewModelFactory::appendIfKind(list.sections, *element.asMap(), data, callback));
    }
    std::optional<std::string> binding;
    // A missing "selectedItemId" just means no binding. When the map is there, its "id" is
    // required and its absence fails the list, while an absent "value" only leaves nothing
    // selected.
    if (const auto* selection = lenientViewMap("selectedItemId", data)) {
        list.selectedItemId = lenientViewText("value", *selection);
        binding = KOLVANE_TRY(requiredViewText("id", *selection));
    }
    // The binding is used up here: without "onSelectItem" no handler is made, so the binding is
    // not notified either.
    if (auto identifier = lenientViewText("onSelectItem", data))
        list.onSelectItem = selectionHandler(callback, std::move(binding), std::move(*identifier));
    return list;
}

std::function<void(std::optional<std::string>)> ListViewModel::selectionHandler(const ViewCallback& callback,
                                                                                std::optional<std::string> binding,
                                                                                std::string identifier) {
    return [callback, binding = std::move(binding),
            identifier = std::move(identifier)](std::optional<std::string> itemId) {
        // A cleared selection sends both events without a payload, not with an empty text.
        auto payload = itemId ? std::optional<Value>(Value(*itemId)) : std::nullopt;
        // The payload is copied for the binding and moved only into the second event, so this
        // order matters. With binding "b", identifier "s" and item "x", the command gets "b" with
        // "x", then "s" with "x".
        if (binding) callback(*binding, payload);
        callback(identifier, std::move(payload));
    };
}

void ListViewModel::applyPatch(const ViewModelPatch& patch) {
    // A change of the selected view sets every flag, whatever paths the patch names.
    if (patch.touchesSelectedView()) {
        updatesInfo = UpdatesInfo{true, true, true, true};
        return;
    }
    auto touches = [&](std::string_view property) { return patch.contains(node.path, property, ViewPatchKind::any()); };
    // The values follow the field order of UpdatesInfo. A patch to another property, such as the
    // title, leaves all four false but still replaces the previous result.
    updatesInfo = UpdatesInfo{touches("selectedItemId"), touches("sections"), touches("actions"), false};
}

} // namespace kolvane
