/*
 * Counts entered work under one mutex and reacts when the count returns to zero: leave() then
 * wakes the waiters and submits the stored notifications. Both notify() and wait() finish at once
 * on a group that is already empty, and otherwise depend on a later leave() to complete them.
 */
#include "Platform/Dispatch/GroupImpl.hpp"

#include "Platform/Dispatch/DispatchBlockingScope.hpp"
#include "Platform/Dispatch/QueueImpl.hpp"

namespace kolvane::dispatch_detail {

void GroupImpl::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void GroupImpl::leave() {
    std::vector<Notification> due;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) fatal("DispatchGroup.leave() called more often than enter()");
        if (--count_ > 0) return;
        ++generation_;
        // Taking the list under the lock gives each notification to one emptying only; the blocks
        // are submitted after unlocking, so no queue lock is taken while the group's is held.
        due.swap(notifications_);
    }
    emptied_.notify_all();
    for (auto& [queue, block] : due) {
        Task task;
        task.block = std::move(block);
        queue->submit(std::move(task));
    }
}

void GroupImpl::notify(std::shared_ptr<QueueImpl> queue, std::move_only_function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            notifications_.emplace_back(std::move(queue), std::move(block));
            return;
        }
    }
    Task task;
    task.block = std::move(block);
    queue->submit(std::move(task));
}

bool GroupImpl::wait(const DispatchTimeInterval* timeout) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return true;
        generation = generation_;
    }
    DispatchBlockingScope blocking;
    std::unique_lock lock(mutex_);
    // The generation moves each time the count reaches zero, so a quick enter()
    // after that cannot hide the moment from this waiter.
    const auto emptied = [&] { return generation_ != generation; };
    if (!timeout) {
        emptied_.wait(lock, emptied);
        return true;
    }
    return emptied_.wait_for(lock, *timeout, emptied);
}

} // namespace kolvane::dispatch_detail
