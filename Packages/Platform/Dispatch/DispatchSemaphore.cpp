/*
 * Keeps a count under one mutex: a signal adds one and wakes a waiter, a wait takes one away. Both
 * waits enter a DispatchBlockingScope only when the count was zero at first look.
 */
#include "Platform/Dispatch/DispatchSemaphore.hpp"

#include "Platform/Dispatch/DispatchBlockingScope.hpp"

namespace kolvane {

void DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_one();
}

void DispatchSemaphore::wait() {
    {
        std::lock_guard lock(mutex_);
        if (value_ > 0) {
            --value_;
            return;
        }
    }
    DispatchBlockingScope blocking;
    std::unique_lock lock(mutex_);
    // The lock was dropped since the first look, so the predicate catches a signal from that gap.
    changed_.wait(lock, [&] { return value_ > 0; });
    --value_;
}

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTimeInterval timeout) {
    {
        std::lock_guard lock(mutex_);
        if (value_ > 0) {
            --value_;
            return DispatchTimeoutResult::success;
        }
    }
    DispatchBlockingScope blocking;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return value_ > 0; })) return DispatchTimeoutResult::timedOut;
    --value_;
    return DispatchTimeoutResult::success;
}

} // namespace kolvane
