#include "launcher/ViewPresenter.hpp"

namespace kolvane::launcher {

void ViewPresenter::setState(KolvaneViewState state) {
    state_ = std::move(state);
}

Value ViewPresenter::renderValue() const {
    return Value(ValueMap{});
}

std::string ViewPresenter::renderText() const {
    return "(view)";
}

void ViewPresenter::handle(const ValueMap&, Completion<std::optional<Value>> done) {
    done(std::unexpected(KolvaneError("View events are not supported yet")));
}

} // namespace kolvane::launcher
