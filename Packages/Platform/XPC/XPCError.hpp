#pragma once
#include "Platform/Foundation/Error.hpp"

#include <string>

namespace kolvane {

// What a result reply gets when its call can no longer be answered.
inline constexpr const char* kXPCConnectionLost = "Connection lost";

// Why a message through a connection's proxy failed; what its error handler gets.
class XPCError final : public Error {
  public:
    enum class Code {
        // The service went away while the connection was valid; the next message starts it again.
        connectionInterrupted = 4097,
        // The connection is dead for good.
        connectionInvalid = 4099,
        // This side would not send the message: its peer could not read it. The connection is fine.
        messageRefused = 4101,
    };

    explicit XPCError(Code code, std::string reason = {}) : code_(code), reason_(std::move(reason)) {}

    static ErrorPtr make(Code code) { return std::make_shared<XPCError>(code); }
    // connectionInvalid because this side's owner invalidated the connection: the
    // loss of its calls is what the owner asked for, no fault.
    static ErrorPtr closedByOwner() {
        auto error = std::make_shared<XPCError>(Code::connectionInvalid);
        error->closedByOwner_ = true;
        return error;
    }
    static ErrorPtr refused(std::string reason) {
        return std::make_shared<XPCError>(Code::messageRefused, std::move(reason));
    }

    Code xpcCode() const { return code_; }
    bool isClosedByOwner() const { return closedByOwner_; }
    // "Connection interrupted", "Connection invalidated", or why a message was refused.
    std::string localizedDescription() const override;
    std::string domain() const override { return "XPCConnectionErrorDomain"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(code_); }

  private:
    Code code_;
    std::string reason_;
    bool closedByOwner_ = false;
};

// Whether the error is the loss of a call on a connection that its own side invalidated.
bool isClosedByOwner(const ErrorPtr& error);

} // namespace kolvane
