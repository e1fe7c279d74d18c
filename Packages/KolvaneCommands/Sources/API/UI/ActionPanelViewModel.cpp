/*
 * Builds the models of an action panel from a command's data and ties its actions to callbacks.
 * ActionPanelViewModel::make walks sections and items, and the first required value that fails
 * ends the whole build with its error. A submenu goes the same way again: the item's closure sends
 * a text to the command along with a reply handler, and fromAnswer turns the answer into a further
 * panel, whose items may have submenus too.
 */
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

Result<ActionItemViewModel> ActionItemViewModel::make(const ValueMap& data, const std::optional<URL>& assetURL,
                                                      const ViewCallback& callback) {
    ActionItemViewModel item;
    item.id = optionalConvertedViewId(data);
    item.title = KOLVANE_TRY(requiredViewText("title", data));
    if (const auto* icon = lenientViewMap("icon", data)) item.icon = CommandImage::make(*icon);
    // A shortcut may be left out, but one given as a map needs both "modifiers" and "key": if
    // either fails, so does the item and with it the whole panel.
    if (const auto* shortcut = lenientViewMap("shortcut", data)) {
        auto modifiers = KOLVANE_TRY(requiredViewTextList("modifiers", *shortcut));
        auto key = KOLVANE_TRY(requiredViewText("key", *shortcut));
        item.shortcut = KeyboardShortcut(std::move(modifiers), std::move(key));
    }
    if (auto identifier = lenientViewText("onAction", data))
        item.onAction = callback.textHandler(std::move(*identifier));
    item.assetURL = assetURL;
    if (auto identifier = lenientViewText("submenu", data))
        item.submenu = submenuRequest(callback, std::move(*identifier), assetURL);
    auto filter = lenientViewText("submenuFilterType", data);
    // The view handed over points into filter, which is a named local so that the text outlives
    // the call.
    item.submenuFilterBehaviour = menuFilterBehaviour(filter ? std::optional<std::string_view>(*filter) : std::nullopt);
    return item;
}

ActionItemViewModel::Submenu ActionItemViewModel::submenuRequest(const ViewCallback& callback, std::string identifier,
                                                                 std::optional<URL> assetURL) {
    // The closure owns its copies of the callback, identifier and location, so it can outlive the
    // data the item was built from.
    return [callback, identifier = std::move(identifier),
            assetURL = std::move(assetURL)](std::string text, SubmenuCompletion completion) {
        // The closure may be called many times, so the location is copied for each request and not
        // moved out. The reply gets only a weak callback, so a pending answer does not itself keep
        // the callback alive.
        callback(identifier, Value(std::move(text)),
                 ActionPanelViewModel::replyHandler(assetURL, callback.weak(), std::move(completion)));
        return AnyCancellable::make([] {});
    };
}

Result<ActionPanelViewModel> ActionPanelViewModel::make(const ValueMap& data, const ViewCallback& callback) {
    ActionPanelViewModel panel;
    panel.title = lenientViewText("title", data);
    const auto* sections = KOLVANE_TRY(requiredViewMapList("sections", data));
    // Read once for the panel and passed to each item, whose submenu requests carry it on to the
    // panels they bring.
    auto assetURL = lenientViewURL("assetURL", data);
    panel.sections.reserve(sections->size());
    for (const auto& element : *sections) {
        // Dereferenced without a test: this relies on requiredViewMapList accepting only lists
        // made up of maps. The same holds for the items below.
        const auto& sectionData = *element.asMap();
        ActionSectionViewModel section{lenientViewText("title", sectionData), {}};
        const auto* items = KOLVANE_TRY(requiredViewMapList("items", sectionData));
        section.items.reserve(items->size());
        for (const auto& item : *items)
            section.items.push_back(KOLVANE_TRY(ActionItemViewModel::make(*item.asMap(), assetURL, callback)));
        panel.sections.push_back(std::move(section));
    }
    return panel;
}

Result<std::optional<ActionPanelViewModel>> ActionPanelViewModel::fromAnswer(Result<std::optional<Value>> answer,
                                                                             const std::optional<URL>& assetURL,
                                                                             const ViewCallback::Weak& callback) {
    if (!answer) return std::unexpected(std::move(answer).error());
    // The pointer leads into answer, which this function holds by value, so the map can be changed
    // in place below.
    auto* data = *answer ? (*answer)->asMap() : nullptr;
    // Kept in a local until the return, so the callback cannot go away while make builds closures
    // from it.
    auto strong = callback.lock();
    if (!data || !strong) return std::optional<ActionPanelViewModel>();
    // Must come before make, which takes the items' asset location from this map.
    setViewAssetURL(*data, assetURL);
    auto panel = make(*data, *strong);
    // A panel the command got wrong is no failure of the view: it just shows no panel.
    if (!panel) return std::optional<ActionPanelViewModel>();
    return std::optional<ActionPanelViewModel>(std::move(*panel));
}

ViewCallback::Reply ActionPanelViewModel::replyHandler(std::optional<URL> assetURL, ViewCallback::Weak callback,
                                                       Completion<std::optional<ActionPanelViewModel>> completion) {
    // A failed answer reaches the completion too, as fromAnswer passes its error on.
    return [assetURL = std::move(assetURL), callback = std::move(callback),
            completion = std::move(completion)](Result<std::optional<Value>> answer) mutable {
        completion(fromAnswer(std::move(answer), assetURL, callback));
    };
}

} // namespace kolvane
