/*
 * Reaches the header shared by all models through a visit of the variant; the kind, id, path and
 * asset location getters build on it.
 */
#include "KolvaneCommands/API/UI/ViewModel.hpp"

namespace kolvane {

const ViewModelNode& ViewModel::node() const {
    return std::visit(
        [](const auto& model) -> const ViewModelNode& {
            // Form items wrap a second level of models, so their header comes from a call rather
            // than a field.
            if constexpr (std::is_same_v<std::decay_t<decltype(model)>, FormItemViewModel>)
                return model.node();
            else
                return model.node;
        },
        storage_);
}

} // namespace kolvane
