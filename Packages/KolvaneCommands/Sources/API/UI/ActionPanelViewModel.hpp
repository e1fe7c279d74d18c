#pragma once
#include "KolvaneCommands/API/UI/CommandImage.hpp"
#include "KolvaneCommands/API/UI/KeyboardShortcut.hpp"
#include "KolvaneCommands/API/UI/MenuFilterBehaviour.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

struct ActionPanelViewModel;

// One action of a panel. Its closures send keep-alive callbacks to the command.
struct ActionItemViewModel {
    using SubmenuCompletion = Completion<std::optional<ActionPanelViewModel>>;
    // The returned handle withdraws nothing: the completion is still called once when the command answers.
    using Submenu = std::function<std::shared_ptr<AnyCancellable>(std::string, SubmenuCompletion)>;

    std::optional<std::string> id;
    std::string title;
    std::optional<CommandImage> icon;
    std::optional<KeyboardShortcut> shortcut;
    std::function<void(std::string)> onAction; // empty when the command gave no "onAction"
    std::optional<URL> assetURL;
    Submenu submenu; // empty when the command gave no "submenu"
    MenuFilterBehaviour submenuFilterBehaviour = MenuFilterBehaviour::standard;

    static Result<ActionItemViewModel> make(const ValueMap& data, const std::optional<URL>& assetURL,
                                            const ViewCallback& callback);
    // The `submenu` of an item whose "submenu" identifier is `identifier`.
    static Submenu submenuRequest(const ViewCallback& callback, std::string identifier, std::optional<URL> assetURL);
};

struct ActionSectionViewModel {
    std::optional<std::string> title;
    std::vector<ActionItemViewModel> items;
};

// The actions offered for a view or a list item: a titled panel of titled sections.
struct ActionPanelViewModel {
    std::optional<std::string> title;
    std::vector<ActionSectionViewModel> sections;

    // The items get the panel's "assetURL" only when it is a URL value.
    static Result<ActionPanelViewModel> make(const ValueMap& data, const ViewCallback& callback);

    // The command's answer to a request for a panel (an item's actions, a
    // submenu, a drop-down menu), given the asking node's asset location. A
    // failed answer passes on; an answer that is no valid panel, or that comes
    // after the render's models are gone, gives success without a panel.
    static Result<std::optional<ActionPanelViewModel>> fromAnswer(Result<std::optional<Value>> answer,
                                                                  const std::optional<URL>& assetURL,
                                                                  const ViewCallback::Weak& callback);
    // A reply handler that turns the answer into a panel for the completion.
    static ViewCallback::Reply replyHandler(std::optional<URL> assetURL, ViewCallback::Weak callback,
                                            Completion<std::optional<ActionPanelViewModel>> completion);
};

} // namespace kolvane
