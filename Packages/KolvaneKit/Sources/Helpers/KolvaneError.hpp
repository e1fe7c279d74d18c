#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

namespace kolvane {

// The one error type of the system: a message, a wrapped error or both, the
// place where it was made ("<file name>:<line> <function>") and a chain
// identifier shared by every KolvaneError of one chain of wrapping.
// Immutable; copies share the wrapped error.
class KolvaneError final : public Error {
  public:
    struct JustMessage {
        std::string message;
    };
    struct JustError {
        ErrorPtr error;
    };
    struct Both {
        std::string message;
        ErrorPtr error;
    };
    using Underlying = std::variant<JustMessage, JustError, Both>;

    // `function` is used as given; the forms with a source location reduce the
    // compiler's signature with readableFunctionName().
    KolvaneError(Underlying underlying, std::string_view file, std::string_view function, long line);
    KolvaneError(Underlying underlying, std::source_location where);
    explicit KolvaneError(std::string message, std::source_location where = std::source_location::current());

    // Wraps any error with the caller's message and location. The message is
    // dropped for internet-connection errors, so their own text is shown.
    static KolvaneError wrapping(ErrorPtr error, std::optional<std::string> message = std::nullopt,
                                 std::source_location where = std::source_location::current());
    static KolvaneError wrapping(const KolvaneError& error, std::optional<std::string> message = std::nullopt,
                                 std::source_location where = std::source_location::current());
    // This error wrapped with a message of the caller's.
    KolvaneError wrapped(std::string message, std::source_location where = std::source_location::current()) const;

    const Underlying& underlying() const { return underlying_; }
    const std::string& location() const { return location_; }
    // Canonical upper-case UUID text.
    const std::string& chainID() const { return chainID_; }

    std::string errorDescription() const;
    std::optional<std::string> recoverySuggestion() const;
    // Dictionary of "location", "chainID", "localizedDescription", "errorDescription",
    // "recoverySuggestion" and "underlying".
    ValueMap serialized() const;

    // The first wrapped error of type T along the chain of wrapped KolvaneErrors.
    template <typename T> std::shared_ptr<const T> underlyingAs() const {
        for (ErrorPtr wrapped = wrappedError(); wrapped;) {
            if (auto found = std::dynamic_pointer_cast<const T>(wrapped)) return found;
            auto kolvane = std::dynamic_pointer_cast<const KolvaneError>(wrapped);
            if (!kolvane) return nullptr;
            wrapped = kolvane->wrappedError();
        }
        return nullptr;
    }
    template <typename T> bool underlyingIs() const { return underlyingAs<T>() != nullptr; }

    // The wrapped error, or nullptr for a message-only error.
    ErrorPtr wrappedError() const;

    // Error
    std::string localizedDescription() const override { return errorDescription(); }
    std::string description() const override;
    std::string debugDescription() const override;
    std::string domain() const override { return "KolvaneError"; }
    std::int64_t code() const override { return 0; }

  private:
    std::string debugDescription(std::size_t depth) const;

    Underlying underlying_;
    std::string location_;
    std::string chainID_;
};

// Whether the error means that the machine has no working network connection.
// Through wrapped KolvaneErrors, the first foreign error decides: codes -1005,
// -1009, -1001 and -1004 count. A bare foreign error counts only with -1009.
// Only the code is compared, never the domain.
bool isInternetConnectionError(const Error& error);

// The text with every occurrence of the login user name replaced by "<redacted>".
std::string redactedUserName(std::string_view text);

} // namespace kolvane
