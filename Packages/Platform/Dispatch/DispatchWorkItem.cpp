#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include <utility>

namespace kolvane {

DispatchWorkItem::DispatchWorkItem(Block block, QoS qos, DispatchWorkItemFlags flags)
    : qos_(qos), flags_(flags), block_(std::move(block)) {}

std::shared_ptr<DispatchWorkItem> DispatchWorkItem::make(Block block, QoS qos, DispatchWorkItemFlags flags) {
    return std::make_shared<DispatchWorkItem>(std::move(block), qos, flags);
}

void DispatchWorkItem::perform() {
    Block* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (isCancelled() || !block_) return;
        ++running_;
        block = &block_;
    }
    // The block stays in place while running_ is positive, so it can run unlocked.
    (*block)();
    Block released;
    std::lock_guard lock(mutex_);
    if (--running_ == 0 && isCancelled()) released = std::exchange(block_, nullptr);
}

void DispatchWorkItem::cancel() {
    Block released; // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    if (running_ == 0) released = std::exchange(block_, nullptr);
}

} // namespace kolvane
