#include "KolvaneCommands/API/UI/ViewModelNode.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

Result<ViewModelNode> ViewModelNode::make(ViewModelKind kind, const ValueMap& data) {
    auto id = KOLVANE_TRY(requiredViewText("nodeId", data));
    auto path = KOLVANE_TRY(requiredViewText("path", data));
    return ViewModelNode{kind, std::move(id), std::move(path), lenientViewText("tag", data),
                         lenientViewURL("assetURL", data)};
}

} // namespace kolvane
