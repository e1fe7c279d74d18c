#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/XPC/XPCArguments.hpp"
#include "Platform/XPC/XPCReply.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace kolvane {

class XPCConnection;
class XPCLane;

// The peer's exported object as this side reaches it: messages of the
// connection's remote interface. Sending is safe from any thread. A message that
// cannot be delivered, or whose reply can no longer come, runs the proxy's
// error handler once (on the reply queue); then a result reply is completed with
// (absent, "Connection lost") so that no caller waits for ever, while a text
// reply is not called. A message that this side refuses to send because the
// peer could not read it (see XPCFrame) goes the same way with a messageRefused
// XPCError, its text the reason, which a result reply then gets as its error;
// the connection stays valid. The proxy holds its connection weakly.
class XPCRemoteProxy {
  public:
    using ErrorHandler = std::function<void(ErrorPtr)>;

    // A one-way message.
    void send(std::string_view selector, XPCArguments arguments = {}) const;
    // A message answered with one text.
    void send(std::string_view selector, XPCArguments arguments, XPCTextReply reply) const;
    // A message answered with a result and an error.
    void send(std::string_view selector, XPCArguments arguments, XPCResultReply reply) const;
    // The same, with the reply and the error handler run on `replyLane` instead
    // of the reply queue: in order with everything else that lane runs, and on
    // the thread that read the reply whenever the lane's queue is free, so that
    // no other thread is woken for it. For a sender whose answers belong on a
    // queue of its own, which a busy neighbour must not hold up.
    void send(std::string_view selector, XPCArguments arguments, std::shared_ptr<XPCLane> replyLane,
              XPCResultReply reply) const;

  private:
    friend class XPCConnection;
    XPCRemoteProxy(std::weak_ptr<XPCConnection> connection, std::shared_ptr<const ErrorHandler> errorHandler)
        : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

    std::weak_ptr<XPCConnection> connection_;
    std::shared_ptr<const ErrorHandler> errorHandler_;
};

} // namespace kolvane
