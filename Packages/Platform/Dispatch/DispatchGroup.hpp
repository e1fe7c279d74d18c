#pragma once
#include "Platform/Dispatch/DispatchTime.hpp"

#include <functional>
#include <memory>

namespace kolvane {

class DispatchQueue;
namespace dispatch_detail {
class GroupImpl;
}

// Counts outstanding work: enter() before it starts, leave() when it ends, or
// DispatchQueue::async(group, ...). When the count returns to zero the waiters wake
// and the notify blocks go to their queues. A handle: copies share one group.
class DispatchGroup {
  public:
    DispatchGroup();

    void enter() const;
    // A leave() without its enter() is a programming error: the process stops.
    void leave() const;

    // Submits the block to the queue once the group is empty (at once when it is).
    void notify(const DispatchQueue& queue, std::move_only_function<void()> block) const;

    void wait() const;
    // Waits at most the timeout, measured in real time.
    DispatchTimeoutResult wait(DispatchTimeInterval timeout) const;

    bool operator==(const DispatchGroup& other) const { return impl_ == other.impl_; }

  private:
    friend class DispatchQueue;
    std::shared_ptr<dispatch_detail::GroupImpl> impl_;
};

} // namespace kolvane
