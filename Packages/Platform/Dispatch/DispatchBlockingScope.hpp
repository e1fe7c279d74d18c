#pragma once

namespace kolvane {

// Marks a wait of the calling thread that may last (for a reply, a lock held by
// other work, a child process). On a worker of the shared pool it lets the pool
// start another worker while this one waits, so that the work being waited for
// can still run. Elsewhere it does nothing. The dispatch waits (sync, group and
// semaphore waits) use it already.
class DispatchBlockingScope {
  public:
    DispatchBlockingScope();
    ~DispatchBlockingScope();
    DispatchBlockingScope(const DispatchBlockingScope&) = delete;
    DispatchBlockingScope& operator=(const DispatchBlockingScope&) = delete;

  private:
    bool counted_;
};

} // namespace kolvane
