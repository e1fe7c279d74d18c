#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <variant>

namespace kolvane {

// The one program-wide sink for failures that no caller receives. It does
// nothing until the embedding application sets a handler.
class Reporting {
  public:
    struct ErrorReport {
        KolvaneError error;
    };
    struct InfoReport {
        std::string message;
    };
    using Kind = std::variant<ErrorReport, InfoReport>;
    using Handler = std::function<void(const Kind&)>;

    // The current sink; a do-nothing handler until one is set.
    static Handler handler();
    // Meant for start-up, before anything reports; nullptr restores the do-nothing handler.
    static void setHandler(Handler handler);

    // Hands the error to the handler, on the calling thread. With skipping on,
    // an internet-connection error only logs the info line "The Internet
    // connection appears to be offline." instead.
    static void error(const KolvaneError& error, bool skipInternetConnectionErrors = true);

    Reporting() = delete;
};

// Reports the message, wrapping the error when there is one (an offline error
// keeps only its own text; a wrapped KolvaneError passes its chain on).
void reportError(std::string message, ErrorPtr error = nullptr, bool skipInternetConnectionErrors = true,
                 std::source_location where = std::source_location::current());
void reportError(std::string message, const KolvaneError& error, bool skipInternetConnectionErrors = true,
                 std::source_location where = std::source_location::current());

// Reports the error with skipping on, then throws it.
[[noreturn]] void reportErrorAndThrow(const KolvaneError& error);

// Reports "Unexpected missing value" (": <name>" added when a name is given).
void reportMissingValue(const std::optional<std::string>& valueName, std::source_location where);
// The same, only in the internal (or debug) flavour.
void reportMissingValueInternal(const std::optional<std::string>& valueName, std::source_location where);

// Reports a missing value and returns the fallback.
template <typename T>
T reportMissingValue(T fallback, const std::optional<std::string>& valueName = std::nullopt,
                     std::source_location where = std::source_location::current()) {
    reportMissingValue(valueName, where);
    return fallback;
}
// Returns the fallback; reports only in the internal flavour.
template <typename T>
T reportMissingValueInternal(T fallback, const std::optional<std::string>& valueName = std::nullopt,
                             std::source_location where = std::source_location::current()) {
    reportMissingValueInternal(valueName, where);
    return fallback;
}

// Hands the message to the handler as an info report. The place and
// assertFailure do not change what is reported.
void reportInfo(std::string message, bool assertFailure = false,
                std::source_location where = std::source_location::current());

} // namespace kolvane
