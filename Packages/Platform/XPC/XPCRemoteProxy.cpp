#include "Platform/XPC/XPCRemoteProxy.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"

namespace kolvane {
namespace {

// A proxy whose connection is gone: the message fails at once, off the caller's thread.
void failWithoutConnection(std::shared_ptr<const XPCRemoteProxy::ErrorHandler> errorHandler, XPCResultReply reply) {
    if (!errorHandler && !reply) return;
    DispatchQueue::global().async([errorHandler = std::move(errorHandler), reply = std::move(reply)]() mutable {
        if (errorHandler && *errorHandler) (*errorHandler)(XPCError::make(XPCError::Code::connectionInvalid));
        if (reply) reply(std::nullopt, Value(kXPCConnectionLost));
    });
}

} // namespace

void XPCRemoteProxy::send(std::string_view selector, XPCArguments arguments) const {
    if (auto connection = connection_.lock())
        connection->send(selector, std::move(arguments), {}, errorHandler_);
    else
        failWithoutConnection(errorHandler_, nullptr);
}

void XPCRemoteProxy::send(std::string_view selector, XPCArguments arguments, XPCTextReply reply) const {
    if (auto connection = connection_.lock())
        connection->send(selector, std::move(arguments), std::move(reply), errorHandler_);
    else
        failWithoutConnection(errorHandler_, nullptr);
}

void XPCRemoteProxy::send(std::string_view selector, XPCArguments arguments, XPCResultReply reply) const {
    if (auto connection = connection_.lock())
        connection->send(selector, std::move(arguments), std::move(reply), errorHandler_);
    else
        failWithoutConnection(errorHandler_, std::move(reply));
}

} // namespace kolvane
