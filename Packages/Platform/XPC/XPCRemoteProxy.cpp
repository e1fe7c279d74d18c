/*
 * Forwards each message to the connection if it still exists, and otherwise reports the failure
 * itself. The proxy holds the connection weakly, so each send locks it first and keeps it alive
 * for the length of the call. The overloads differ in the kind of reply and in where it runs.
 */
#include "Platform/XPC/XPCRemoteProxy.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCLane.hpp"

namespace kolvane {
namespace {

// A proxy whose connection is gone: the message fails at once, off the caller's
// thread (on the reply's lane when it has one).
void failWithoutConnection(std::shared_ptr<const XPCRemoteProxy::ErrorHandler> errorHandler, XPCResultReply reply,
                           const std::shared_ptr<XPCLane>& replyLane = nullptr) {
    // With nobody to tell, no block is queued.
    if (!errorHandler && !reply) return;
    auto fail = [errorHandler = std::move(errorHandler), reply = std::move(reply)]() mutable {
        // The error handler runs before the reply, in the same block, so their order is fixed. The
        // reply gets no result and the connection-lost text as its error.
        if (errorHandler && *errorHandler) (*errorHandler)(XPCError::make(XPCError::Code::connectionInvalid));
        if (reply) reply(std::nullopt, Value(kXPCConnectionLost));
    };
    if (replyLane)
        replyLane->submit(std::move(fail));
    else
        DispatchQueue::global().async(std::move(fail));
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

void XPCRemoteProxy::send(std::string_view selector, XPCArguments arguments, std::shared_ptr<XPCLane> replyLane,
                          XPCResultReply reply) const {
    // replyLane is moved only in the branch with a connection, so it is still intact for the
    // failure path, which runs the reply on the same lane that a real answer would have used.
    if (auto connection = connection_.lock())
        connection->send(selector, std::move(arguments), std::move(reply), errorHandler_, std::move(replyLane));
    else
        failWithoutConnection(errorHandler_, std::move(reply), replyLane);
}

} // namespace kolvane
