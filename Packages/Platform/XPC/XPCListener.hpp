#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/XPC/XPCListenerDelegate.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kolvane {

class XPCConnection;

// Where a service's connections come from. The service listener adopts
// descriptor 3, which the launcher set up as the service's one connection;
// other listeners take the sockets handed to accept(), so tests can run several
// connections in one process. The listener keeps each accepted connection
// until it is invalidated.
class XPCListener : public std::enable_shared_from_this<XPCListener> {
  public:
    // The process's service listener. Its connection-closed handler ends the
    // process with status 0 unless another is set.
    static std::shared_ptr<XPCListener> service();
    static std::shared_ptr<XPCListener> makeAnonymous();

    // Held weakly: whoever sets it keeps it alive. Without one, connections are refused.
    void setDelegate(std::weak_ptr<XPCListenerDelegate> delegate);
    // Runs on a connection's queue once a connection that the listener offered
    // has been invalidated (refused, its peer gone, invalidate(), a protocol
    // error) and has let go of its exported object. For the service listener,
    // whose one connection is the launcher's, that is the end of the service: it
    // runs at once on the thread that invalidates the connection (the reader, when
    // the launcher's end closes), whatever the connection's handlers are doing.
    void setConnectionClosedHandler(std::function<void()> handler);

    // Starts offering connections to the delegate. The service listener adopts
    // descriptor 3 and then runs the main queue for ever; a process without
    // that descriptor as a stream socket ends with status 1.
    void resume();
    // Offers a connected stream socket as a new connection (once resumed).
    void accept(FileDescriptor socket);
    // Stops offering connections; those accepted already stay.
    void invalidate();

    std::size_t connectionCount() const;

  private:
    explicit XPCListener(bool isService);
    void offer(FileDescriptor socket);
    void connectionClosed(const XPCConnection* connection);

    const bool isService_;
    const DispatchQueue queue_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::weak_ptr<XPCListenerDelegate> delegate_;
    std::shared_ptr<std::function<void()>> closedHandler_;
    bool resumed_ = false;
    bool invalidated_ = false;
    std::vector<FileDescriptor> waiting_;
    std::set<std::shared_ptr<XPCConnection>> connections_;
    std::size_t accepted_ = 0;
};

} // namespace kolvane
