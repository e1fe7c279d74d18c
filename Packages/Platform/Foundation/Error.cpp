/*
 * Implements the base class's texts, the two concrete errors and the functions that build them as
 * shared, read-only objects. Both description methods are assembled from the virtual domain, code
 * and localized text, so a subclass that supplies those three gets them without extra code.
 */
#include "Platform/Foundation/Error.hpp"

#include <cerrno>
#include <cstring>

namespace kolvane {

std::string Error::description() const {
    return "Error Domain=" + domain() + " Code=" + std::to_string(code()) + " \"" + localizedDescription() + "\"";
}

std::string Error::debugDescription() const {
    return description();
}

GenericError::GenericError(std::string domain, std::int64_t code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

POSIXError::POSIXError(int number, std::string context) : number_(number), context_(std::move(context)) {}

std::string POSIXError::localizedDescription() const {
    // The system's text is copied into a string of its own before use; an empty context leaves it
    // without a leading colon.
    std::string text = std::strerror(number_);
    return context_.empty() ? text : context_ + ": " + text;
}

ErrorPtr makeError(std::string domain, std::int64_t code, std::string message) {
    return std::make_shared<GenericError>(std::move(domain), code, std::move(message));
}

ErrorPtr makePOSIXError(std::string context) {
    return makePOSIXError(errno, std::move(context));
}

ErrorPtr makePOSIXError(int number, std::string context) {
    return std::make_shared<POSIXError>(number, std::move(context));
}

} // namespace kolvane
