#pragma once
#include "Platform/Dispatch/DispatchTime.hpp"

#include <condition_variable>
#include <mutex>

namespace kolvane {

// A counting semaphore whose waits let the worker pool add a thread, so that a
// worker blocked here cannot starve the work that would signal it.
class DispatchSemaphore {
  public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal();
    void wait();
    // Waits at most the timeout, measured in real time.
    DispatchTimeoutResult wait(DispatchTimeInterval timeout);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long value_; // guarded by mutex_
};

} // namespace kolvane
