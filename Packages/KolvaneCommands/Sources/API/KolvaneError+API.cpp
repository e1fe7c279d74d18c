#include "KolvaneCommands/API/KolvaneError+API.hpp"

namespace kolvane {

ValueMap apiDescription(const KolvaneError& error) {
    return {{"localized", Value(error.localizedDescription())}, {"debug", Value(error.debugDescription())}};
}

} // namespace kolvane
