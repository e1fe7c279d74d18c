#pragma once
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/ListSectionViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// A searchable list ("listView").
struct ListViewModel {
    struct UpdatesInfo {
        bool newSelectedItem = false;
        bool shouldUpdateSections = false;
        bool shouldReloadActions = false;
        bool newSelectedView = false;

        bool operator==(const UpdatesInfo&) const = default;
    };

    ViewModelNode node;
    std::optional<std::string> navigationTitle;
    bool isLoading = false;
    bool searchBarHidden = false;
    std::optional<std::string> searchBarPlaceholder;
    std::function<void(std::string)> onSearchTextChange; // empty when not asked for
    std::optional<ActionPanelViewModel> actions;
    // Only the "listViewSection" nodes of "sections"; other kinds are built and dropped.
    std::vector<ListSectionViewModel> sections;
    // Reports a new selection (none when cleared): first to the "selectedItemId"
    // binding, when there is one, then to "onSelectItem". Empty without "onSelectItem".
    std::function<void(std::optional<std::string>)> onSelectItem;
    std::optional<std::string> selectedItemId;
    bool throttlingEnabled = false;
    std::optional<UpdatesInfo> updatesInfo;

    static Result<ListViewModel> make(ValueMap& data, const ViewCallback& callback);
    // The onSelectItem of a list whose "selectedItemId" binding is `binding`.
    static std::function<void(std::optional<std::string>)>
    selectionHandler(const ViewCallback& callback, std::optional<std::string> binding, std::string identifier);

    void applyPatch(const ViewModelPatch& patch);
};

} // namespace kolvane
