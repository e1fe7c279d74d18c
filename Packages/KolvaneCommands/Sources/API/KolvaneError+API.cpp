#include "KolvaneCommands/API/KolvaneError+API.hpp"

namespace kolvane {

ValueMap apiDescription(const KolvaneError& error) {
    ValueMap description{{"localized", Value(error.localizedDescription())},
                         {"debug", Value(error.debugDescription())}};
    // A message that wraps another error ("HTTP error") hides the cause: the cause's own
    // text goes along, so that the command can say why.
    if (auto wrapped = error.wrappedError()) {
        auto reason = wrapped->localizedDescription();
        if (!reason.empty() && reason != error.localizedDescription()) description.emplace("reason", std::move(reason));
    }
    return description;
}

} // namespace kolvane
