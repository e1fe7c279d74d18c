#pragma once
#include <memory>

namespace kolvane {

class XPCConnection;
class XPCListener;

// Decides about each new connection of a listener. Accepting means configuring
// the connection (interfaces, exported object) and resuming it.
class XPCListenerDelegate {
  public:
    virtual ~XPCListenerDelegate() = default;
    // Runs on the listener's queue. A refused connection is invalidated.
    virtual bool shouldAcceptNewConnection(XPCListener& listener, const std::shared_ptr<XPCConnection>& connection) = 0;
};

} // namespace kolvane
