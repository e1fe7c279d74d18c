/*
 * Passes states and errors to the screen in blocks that capture the weak screen and not the view,
 * so a late block may outlive the view and does nothing once the screen is gone.
 */
#include "launcher/LauncherCommandView.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"

namespace kolvane::launcher {

void LauncherCommandView::render(const KolvaneViewState& state) {
    mainCurrentOrAsync([screen = screen_, state] {
        if (auto target = screen.lock()) target->render(state);
    });
}

void LauncherCommandView::render(ErrorPtr error) {
    mainCurrentOrAsync([screen = screen_, error = std::move(error)] {
        if (auto target = screen.lock()) target->renderFailed(error);
    });
}

} // namespace kolvane::launcher
