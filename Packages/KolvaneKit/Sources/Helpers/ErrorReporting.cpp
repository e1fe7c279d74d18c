#include "KolvaneKit/Helpers/ErrorReporting.hpp"

#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"

#include <mutex>

namespace kolvane {

KOLVANE_KIT_FILE_LOGGER()

namespace {

struct HandlerState {
    std::mutex mutex;
    // Guarded by `mutex`. Callers copy it out and call it outside the lock, so a
    // handler may report again or replace itself.
    Reporting::Handler handler = [](const Reporting::Kind&) {};
};

HandlerState& handlerState() {
    static dispatch_detail::NoDestructor<HandlerState> state; // never destroyed: workers may report during exit()
    return *state;
}

} // namespace

Reporting::Handler Reporting::handler() {
    std::lock_guard lock(handlerState().mutex);
    return handlerState().handler;
}

void Reporting::setHandler(Handler handler) {
    std::lock_guard lock(handlerState().mutex);
    handlerState().handler = handler ? std::move(handler) : [](const Kind&) {};
}

void reportMissingValue(const std::optional<std::string>& valueName, std::source_location where) {
    std::string message = "Unexpected missing value";
    if (valueName) message += ": " + *valueName;
    Reporting::error(KolvaneError(std::move(message), where), true);
}

void reportMissingValueInternal(const std::optional<std::string>& valueName, std::source_location where) {
    if (isFlavor({AppFlavor::debug, AppFlavor::internal})) reportMissingValue(valueName, where);
}

void reportError(std::string message, ErrorPtr error, bool skipInternetConnectionErrors, std::source_location where) {
    auto made = error ? KolvaneError::wrapping(std::move(error), std::move(message), where)
                      : KolvaneError(std::move(message), where);
    Reporting::error(made, skipInternetConnectionErrors);
}

void reportError(std::string message, const KolvaneError& error, bool skipInternetConnectionErrors,
                 std::source_location where) {
    Reporting::error(KolvaneError::wrapping(error, std::move(message), where), skipInternetConnectionErrors);
}

void reportErrorAndThrow(const KolvaneError& error) {
    Reporting::error(error, true);
    throw error;
}

void reportInfo(std::string message, bool, std::source_location) {
    Reporting::handler()(Reporting::InfoReport{std::move(message)});
}

// The offline info line is documented with this file's name and its line
// number (73) as part of its text ("[Info] 📦 KolvaneKit [ErrorReporting:73]"):
// keep the call on that line.
void Reporting::error(const KolvaneError& error, bool skipInternetConnectionErrors) {
    if (skipInternetConnectionErrors && isInternetConnectionError(error)) {
        logger().info("The Internet connection appears to be offline.");
        return;
    }
    handler()(ErrorReport{error});
}

} // namespace kolvane
