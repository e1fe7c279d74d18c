#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kolvane {

// The base of every error of the system. Errors are immutable and travel
// between threads, so they are shared as `ErrorPtr`.
class Error {
  public:
    virtual ~Error() = default;

    // A short text for people; what a log line or a toast shows.
    virtual std::string localizedDescription() const = 0;
    // The plain description of the value (what printing it gives).
    virtual std::string description() const;
    // A fuller text for developers.
    virtual std::string debugDescription() const;
    virtual std::string domain() const = 0;
    virtual std::int64_t code() const = 0;
    virtual std::optional<std::string> localizedFailureReason() const { return std::nullopt; }
    virtual std::optional<std::string> localizedRecoverySuggestion() const { return std::nullopt; }
};

using ErrorPtr = std::shared_ptr<const Error>;

// Platform operations fail with a shared error; the kit wraps it into its own error type.
template <typename T> using Expected = std::expected<T, ErrorPtr>;

// An error with a domain, a code and a message, for failures that have no richer type.
class GenericError final : public Error {
  public:
    GenericError(std::string domain, std::int64_t code, std::string message);

    std::string localizedDescription() const override { return message_; }
    std::string domain() const override { return domain_; }
    std::int64_t code() const override { return code_; }

  private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
};

// A failed system call: the errno value, its text, and what was being done.
class POSIXError final : public Error {
  public:
    // context is prepended to the system's text, e.g. "Could not open /a/b".
    POSIXError(int number, std::string context = {});

    std::string localizedDescription() const override;
    std::string domain() const override { return "NSPOSIXErrorDomain"; }
    std::int64_t code() const override { return number_; }
    int number() const { return number_; }

  private:
    int number_;
    std::string context_;
};

ErrorPtr makeError(std::string domain, std::int64_t code, std::string message);
// Reads errno at the call.
ErrorPtr makePOSIXError(std::string context = {});
ErrorPtr makePOSIXError(int number, std::string context);

} // namespace kolvane
