/*
 * Reads the header fields of a node from its dictionary. The short form looks the keys up itself,
 * and both forms end in the same checks.
 */
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

Result<ViewModelNode> ViewModelNode::make(ViewModelKind kind, const ValueMap& data) {
    return make(
        kind, data,
        {viewValue("nodeId", data), viewValue("path", data), viewValue("tag", data), viewValue("assetURL", data)});
}

Result<ViewModelNode> ViewModelNode::make(ViewModelKind kind, const ValueMap& data, const Values& values) {
    // The id is checked first, so a node lacking both texts reports "nodeId"; a bad tag or asset
    // location never fails the node.
    auto id = KOLVANE_TRY(requiredViewText(values.nodeId, "nodeId", data));
    auto path = KOLVANE_TRY(requiredViewText(values.path, "path", data));
    return ViewModelNode{kind, std::move(id), std::move(path), lenientViewText(values.tag),
                         lenientViewURL(values.assetURL)};
}

} // namespace kolvane
