/*
 * Turns an ICU status and a context into error texts, with u_errorName supplying the status name.
 */
#include "Platform/Text/ICUError.hpp"

#include <unicode/utypes.h>

namespace kolvane {

ICUError::ICUError(std::int32_t status, std::string context) : status_(status), context_(std::move(context)) {}

std::string ICUError::localizedDescription() const {
    return context_.empty() ? statusName() : context_;
}

std::string ICUError::debugDescription() const {
    // Without a context, the status name appears twice, before and inside the parentheses.
    return localizedDescription() + " (" + statusName() + ")";
}

std::string ICUError::statusName() const {
    return u_errorName(static_cast<UErrorCode>(status_));
}

} // namespace kolvane
