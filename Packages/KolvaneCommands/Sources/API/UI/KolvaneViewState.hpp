#pragma once
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <optional>

namespace kolvane {

// What one render hands to the command's view: the rebuilt view-model tree and
// the patch that says what changed since the previous render.
struct KolvaneViewState {
    ViewModel model;
    ViewModelPatch patch;

    // Reads "model" and "patch" of the render's arguments and builds the whole
    // tree; the first failure anywhere fails the state. Every user-interface
    // event goes to `callback` as a keep-alive callback of the command.
    static Result<KolvaneViewState> make(ValueMap arguments, const std::optional<URL>& assetURL,
                                         KolvaneAPI::Callback callback);
    // The same, reading the arguments where they are (the nodes get their asset
    // location): the caller releases them, so a big tree can go after the view
    // has its state instead of before.
    static Result<KolvaneViewState> fromArguments(ValueMap& arguments, const std::optional<URL>& assetURL,
                                                  KolvaneAPI::Callback callback);
};

// The callback adapter: sends one event through the render callback as a
// keep-alive callback whose type is the identifier the command put into its node.
void viewCallback(const KolvaneAPI::Callback& callback, const std::string& id, std::optional<Value> data,
                  ViewCallback::Reply completion);

} // namespace kolvane
