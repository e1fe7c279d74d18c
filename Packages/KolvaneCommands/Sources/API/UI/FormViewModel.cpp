/*
 * Turns a decoded form node into a model, collects the values its items hold, and records what a
 * patch touched. make() builds each item through ViewModelFactory, and the first failure of a
 * required read or nested build fails the form. The result of input() is what onSubmit takes as
 * its argument, while applyPatch() only sets updatesInfo and leaves the items as they are.
 */
#include "KolvaneCommands/API/UI/FormViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <utility>

namespace kolvane {

Result<FormViewModel> FormViewModel::make(ValueMap& data, const ViewCallback& callback) {
    FormViewModel form{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formView, data))};
    form.navigationTitle = lenientViewText("navigationTitle", data);
    form.isLoading = lenientViewBool("isLoading", data);
    if (const auto* actions = lenientViewMap("actions", std::as_const(data)))
        form.actions = KOLVANE_TRY(ActionPanelViewModel::make(*actions, callback));
    if (auto title = KOLVANE_TRY(optionalViewProperty("submitTitle", data))) form.submitTitle = std::move(*title);
    auto* elements = KOLVANE_TRY(requiredViewMapList("items", data));
    form.items.reserve(elements->size());
    for (auto& element : *elements) {
        auto model = KOLVANE_TRY(ViewModelFactory::create(*element.asMap(), data, callback));
        // Another kind of model gives null here and is dropped, but a failure while building it
        // has already failed the form.
        if (auto* item = model.as<FormItemViewModel>()) form.items.push_back(std::move(*item));
    }
    if (auto identifier = lenientViewText("onSubmit", data)) {
        form.onSubmit = [callback, identifier = std::move(*identifier)](const Input& input) {
            ValueMap payload;
            for (const auto& [id, value] : input)
                payload.emplace(id, value.value_or(Value()));
            callback(identifier, Value(std::move(payload)));
        };
    }
    return form;
}

FormViewModel::Input FormViewModel::input() const {
    Input input;
    for (const auto& item : items) {
        // The lookup adds an empty entry for a new identifier, and a later duplicate fills it only
        // while it is empty: items "a" with no value, 1 and 2 give 1.
        auto& entry = input[item.id()];
        if (!entry) entry = item.value();
    }
    return input;
}

void FormViewModel::applyPatch(const ViewModelPatch& patch) {
    if (patch.touchesSelectedView()) {
        updatesInfo = UpdatesInfo{true, true};
        return;
    }
    updatesInfo = UpdatesInfo{patch.contains(node.path, "items", ViewPatchKind::any()), false};
}

} // namespace kolvane
