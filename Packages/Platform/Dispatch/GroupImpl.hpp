#pragma once
// Internal to the dispatch layer.
#include "Platform/Dispatch/DispatchTime.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kolvane::dispatch_detail {

class QueueImpl;

class GroupImpl {
  public:
    void enter();
    void leave();
    void notify(std::shared_ptr<QueueImpl> queue, std::move_only_function<void()> block);
    // An absent timeout waits for good.
    bool wait(const DispatchTimeInterval* timeout);

  private:
    using Notification = std::pair<std::shared_ptr<QueueImpl>, std::move_only_function<void()>>;

    std::mutex mutex_;
    std::condition_variable emptied_;
    long count_ = 0;                          // guarded by mutex_
    std::uint64_t generation_ = 0;            // guarded by mutex_; counts returns to zero
    std::vector<Notification> notifications_; // guarded by mutex_
};

} // namespace kolvane::dispatch_detail
