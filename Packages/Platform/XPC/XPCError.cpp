/*
 * Gives connection errors their text and tells deliberate closes from faults.
 */
#include "Platform/XPC/XPCError.hpp"

namespace kolvane {

std::string XPCError::localizedDescription() const {
    switch (code_) {
    case Code::connectionInterrupted:
        return "Connection interrupted";
    case Code::connectionInvalid:
        return "Connection invalidated";
    case Code::messageRefused:
        return reason_;
    }
    // Reached only if code_ matches no enumerator.
    return "Connection invalidated";
}

bool isClosedByOwner(const ErrorPtr& error) {
    // A null or different kind of error yields null, hence false.
    const auto* xpc = dynamic_cast<const XPCError*>(error.get());
    return xpc && xpc->isClosedByOwner();
}

} // namespace kolvane
