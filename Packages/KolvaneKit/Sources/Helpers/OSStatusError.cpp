/*
 * Formats the status in decimal, so -50 reads "(OSStatus error -50.)".
 */
#include "KolvaneKit/Helpers/OSStatusError.hpp"

namespace kolvane {

std::string OSStatusError::localizedDescription() const {
    return "The operation couldn't be completed. (OSStatus error " + std::to_string(status_) + ".)";
}

} // namespace kolvane
