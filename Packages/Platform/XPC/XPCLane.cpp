/*
 * Queues blocks and runs them in order through a single drain at a time. The add that turns
 * draining_ on owes the lane a drain, here or on a worker.
 */
#include "Platform/XPC/XPCLane.hpp"

#include <utility>

namespace kolvane {

bool XPCLane::add(Block block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    return !std::exchange(draining_, true);
}

void XPCLane::submit(Block block) {
    if (add(std::move(block))) drainLater();
}

void XPCLane::drainHere() {
    queue_.sync([this] { drain(); });
}

void XPCLane::drainLater() {
    queue_.async([self = shared_from_this()] { self->drain(); });
}

void XPCLane::drain() {
    for (;;) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty()) {
                // Cleared under the lock that found the deque empty, so a later add sees an idle
                // lane and drains it.
                draining_ = false;
                return;
            }
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        // Runs without the mutex, so a block may add to its own lane.
        block();
    }
}

} // namespace kolvane
