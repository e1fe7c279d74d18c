/*
 * Turns connected sockets into connections and puts each before the delegate. Sockets come from
 * accept, which parks them in waiting_ until resume, or, for the service, from descriptor 3; both
 * ways lead to offer. There the connection enters connections_, gets an observer that reports its
 * end, and is judged on queue_. connectionClosed later removes it and runs the closed handler.
 * mutex_ guards the shared state and is released before the delegate or the handler is called.
 */
#include "Platform/XPC/XPCListener.hpp"

#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCLog.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>

namespace kolvane {
namespace {

constexpr int kServiceDescriptor = 3;

[[noreturn]] void endProcess(int status) {
    // _Exit does not flush stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    // Worker threads may still run: no static destructors under their feet.
    std::_Exit(status);
}

bool isStreamSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    // getsockopt fails for a closed descriptor and for one that is not a socket, so both give
    // false.
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

XPCListener::XPCListener(bool isService) : isService_(isService), queue_("xpc.listener") {}

std::shared_ptr<XPCListener> XPCListener::service() {
    static const std::shared_ptr<XPCListener> listener = [] {
        std::shared_ptr<XPCListener> made(new XPCListener(true));
        made->closedHandler_ = std::make_shared<std::function<void()>>([] { endProcess(EXIT_SUCCESS); });
        return made;
    }();
    return listener;
}

std::shared_ptr<XPCListener> XPCListener::makeAnonymous() {
    return std::shared_ptr<XPCListener>(new XPCListener(false));
}

void XPCListener::setDelegate(std::weak_ptr<XPCListenerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void XPCListener::setConnectionClosedHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    // Held through a shared pointer so that connectionClosed can take a reference under the lock
    // and run it afterwards, even if another handler is set meanwhile.
    closedHandler_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

std::size_t XPCListener::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void XPCListener::resume() {
    std::vector<FileDescriptor> waiting;
    {
        std::lock_guard lock(mutex_);
        // A second call, or one after invalidate, returns here, for the service listener too: it
        // then neither adopts the descriptor nor enters the main queue.
        if (resumed_ || invalidated_) return;
        resumed_ = true;
        // Taken out under the lock and offered after it, because offer locks the same
        // non-recursive mutex.
        waiting = std::move(waiting_);
    }
    for (auto& socket : waiting)
        offer(std::move(socket));
    if (!isService_) return;

    if (!isStreamSocket(kServiceDescriptor)) {
        XPCLog::write(OSLogType::error, "Descriptor 3 is not a connection from the launcher");
        endProcess(EXIT_FAILURE);
    }
    // Processes that the service starts must not keep the launcher's connection open.
    ::fcntl(kServiceDescriptor, F_SETFD, FD_CLOEXEC);
    offer(FileDescriptor(kServiceDescriptor));
    dispatchMain();
}

void XPCListener::accept(FileDescriptor socket) {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        if (!resumed_) {
            waiting_.push_back(std::move(socket));
            return;
        }
    }
    offer(std::move(socket));
}

void XPCListener::invalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    waiting_.clear();
}

void XPCListener::offer(FileDescriptor socket) {
    std::shared_ptr<XPCConnection> connection;
    {
        std::lock_guard lock(mutex_);
        // The counter is raised first, so the names run listener.1, listener.2 and so on; it never
        // goes down when connections close.
        connection = XPCConnection::makeWithSocket(std::move(socket), fmt::format("listener.{}", ++accepted_));
        // Kept before the delegate sees it, so that a connection that closes at once is let go too.
        connections_.insert(connection);
    }
    // The listener owns the connection, so a strong reference back from the observer would keep
    // both alive in a cycle. The raw pointer serves only to find the entry in connections_.
    auto closed = [weak = weak_from_this(), raw = connection.get()] {
        if (auto self = weak.lock()) self->connectionClosed(raw);
    };
    // The service's end must not wait for its commands: a command's work may never return.
    if (isService_)
        connection->setInvalidatedObserver(std::move(closed));
    else
        connection->setClosedObserver(std::move(closed));
    // The block owns the connection, so it is still there to be judged or invalidated even if it
    // has left connections_ by then. The listener is held weakly: if it is gone when the block
    // runs, the connection is invalidated.
    queue_.async([weak = weak_from_this(), connection] {
        auto self = weak.lock();
        std::shared_ptr<XPCListenerDelegate> delegate;
        if (self) {
            std::lock_guard lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        // The delegate runs without mutex_, so it may call the listener's own methods from here.
        if (!self || !delegate || !delegate->shouldAcceptNewConnection(*self, connection)) connection->invalidate();
    });
}

void XPCListener::connectionClosed(const XPCConnection* connection) {
    std::shared_ptr<std::function<void()>> handler;
    std::shared_ptr<XPCConnection> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->get() != connection) continue;
            // Keeps a reference beyond the erase, so that if it is the last one, the connection is
            // destroyed when this function returns and not while mutex_ is held.
            closing = *it;
            connections_.erase(it);
            break;
        }
        handler = closedHandler_;
    }
    if (handler) (*handler)();
}

} // namespace kolvane
