#pragma once
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <optional>
#include <string>

namespace kolvane {

// A page of Markdown text ("detailView").
struct DetailViewModel {
    struct UpdatesInfo {
        bool shouldUpdateMarkdown = false;
        bool newSelectedView = false;

        bool operator==(const UpdatesInfo&) const = default;
    };

    ViewModelNode node;
    std::optional<std::string> navigationTitle;
    bool isLoading = false;
    // Built from "actions" as sent: its items carry an asset location only when
    // the dictionary holds a URL value itself.
    std::optional<ActionPanelViewModel> actions;
    std::optional<std::string> markdown;
    std::optional<UpdatesInfo> updatesInfo;

    static Result<DetailViewModel> make(ValueMap& data, const ViewCallback& callback);

    void applyPatch(const ViewModelPatch& patch);
};

} // namespace kolvane
