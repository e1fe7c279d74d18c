/*
 * Builds the state of one render from its arguments: the model tree, the patch, and a ViewCallback
 * that wraps the API callback so that view events reach the command. Both "model" and "patch" are
 * checked for presence before anything is built. A tree that is still encoded is first tried
 * through EncodedViewTree, and otherwise ViewModelFactory builds from the decoded map.
 */
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"

#include "KolvaneCommands/API/UI/EncodedViewTree.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <utility>

namespace kolvane {

void viewCallback(const KolvaneAPI::Callback& callback, const std::string& id, std::optional<Value> data,
                  ViewCallback::Reply completion) {
    callback(KolvaneAPI::CallbackParameters(id, std::move(data), CallbackMode::keepAlive, std::move(completion)));
}

Result<KolvaneViewState> KolvaneViewState::make(ValueMap arguments, const std::optional<URL>& assetURL,
                                                KolvaneAPI::Callback callback) {
    return fromArguments(arguments, assetURL, std::move(callback));
}

Result<KolvaneViewState> KolvaneViewState::fromArguments(ValueMap& arguments, const std::optional<URL>& assetURL,
                                                         KolvaneAPI::Callback callback) {
    const auto* modelValue = viewValue("model", arguments);
    if (!modelValue || !modelValue->isMap()) return std::unexpected(KolvaneError("Missing view"));
    const auto* patchData = lenientViewMapList("patch", std::as_const(arguments));
    if (!patchData) return std::unexpected(KolvaneError("Missing patch"));

    ViewCallback viewEvents(
        [callback = std::move(callback)](const std::string& id, std::optional<Value> data, ViewCallback::Reply reply) {
            viewCallback(callback, id, std::move(data), std::move(reply));
        });
    // A large tree that came still encoded is built from its bytes where it can
    // be; the decoded tree below has the last word on everything else.
    if (const auto* encoded = modelValue->asEncoded()) {
        // An empty result is no error: control falls through to the decoded build, which yields
        // the model or the failure. A bad patch after a successful build fails the state at once.
        if (auto root = EncodedViewTree::build(*encoded, assetURL, viewEvents)) {
            auto patch = KOLVANE_TRY(ViewModelPatch::make(*patchData));
            return KolvaneViewState{std::move(*root), std::move(patch)};
        }
    }

    auto* model = lenientViewMap("model", arguments);
    // This must come before the build, since models read their asset location from the node's own
    // map.
    setViewAssetURL(*model, assetURL);
    // The arguments are dropped after the build: their texts can move into the models.
    ViewModelFactory::TextsScope disposable(true);
    // The second argument is the enclosing node for nested models; the root has none, so it is
    // passed for both.
    auto root = KOLVANE_TRY(ViewModelFactory::create(*model, *model, viewEvents));
    auto patch = KOLVANE_TRY(ViewModelPatch::make(*patchData));
    return KolvaneViewState{std::move(root), std::move(patch)};
}

} // namespace kolvane
