#pragma once
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/FormItemViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// A form ("formView"): items whose values the view edits, and a submit callback.
struct FormViewModel {
    struct UpdatesInfo {
        bool shouldReloadItems = false;
        bool newSelectedView = false;

        bool operator==(const UpdatesInfo&) const = default;
    };
    // Item identifier to its value; absent where no item of that identifier has one.
    using Input = std::map<std::string, std::optional<Value>>;

    ViewModelNode node;
    std::optional<std::string> navigationTitle;
    bool isLoading = false;
    // Built from "actions" as sent: its items carry no asset location of the form's.
    std::optional<ActionPanelViewModel> actions;
    std::string submitTitle = "Submit";
    // Only form items; other kinds among "items" are built and dropped.
    std::vector<FormItemViewModel> items;
    std::optional<UpdatesInfo> updatesInfo;
    // Sends the values with null for every absent one. Empty without "onSubmit".
    std::function<void(const Input&)> onSubmit;

    static Result<FormViewModel> make(ValueMap& data, const ViewCallback& callback);

    // Every distinct item identifier once, with the first present value among its items.
    Input input() const;
    void applyPatch(const ViewModelPatch& patch);
};

} // namespace kolvane
