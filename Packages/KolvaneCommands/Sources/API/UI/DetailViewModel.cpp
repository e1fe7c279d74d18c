/*
 * Builds a detail page from its dictionary and notes, for each patch applied, whether the Markdown
 * text or the whole selected view changed.
 */
#include "KolvaneCommands/API/UI/DetailViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <utility>

namespace kolvane {

Result<DetailViewModel> DetailViewModel::make(ValueMap& data, const ViewCallback& callback) {
    DetailViewModel detail{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::detailView, data))};
    detail.navigationTitle = lenientViewText("navigationTitle", data);
    detail.isLoading = lenientViewBool("isLoading", data);
    if (const auto* actions = lenientViewMap("actions", std::as_const(data)))
        detail.actions = KOLVANE_TRY(ActionPanelViewModel::make(*actions, callback));
    detail.markdown = KOLVANE_TRY(optionalViewProperty("markdown", data));
    return detail;
}

void DetailViewModel::applyPatch(const ViewModelPatch& patch) {
    // This case wins over the path test below: a new view needs its Markdown drawn whatever the
    // patch's paths say.
    if (patch.touchesSelectedView()) {
        updatesInfo = UpdatesInfo{true, true};
        return;
    }
    // Replaces the last result, so a patch without Markdown clears an earlier flag.
    updatesInfo = UpdatesInfo{patch.contains(node.path, "markdown", ViewPatchKind::any()), false};
}

} // namespace kolvane
