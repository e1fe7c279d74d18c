#pragma once
#include "Platform/Dispatch/QoS.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kolvane {

struct DispatchWorkItemFlags {
    // On a private concurrent queue: waits for the blocks before it and holds those after it.
    bool barrier = false;
};

// A block that can be cancelled until it starts. Submitting it to a queue (async or
// asyncAfter) runs it there, unless it was cancelled by then: a cancelled item never
// runs, and cancelling frees its block (and what the block holds) as soon as no run
// of it is in progress.
class DispatchWorkItem {
  public:
    using Block = std::move_only_function<void()>;

    explicit DispatchWorkItem(Block block, QoS qos = QoS::unspecified, DispatchWorkItemFlags flags = {});
    static std::shared_ptr<DispatchWorkItem> make(Block block, QoS qos = QoS::unspecified,
                                                  DispatchWorkItemFlags flags = {});

    DispatchWorkItem(const DispatchWorkItem&) = delete;
    DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

    // Runs the block on the calling thread, unless the item is cancelled.
    void perform();
    // Keeps the item from running from now on; a run already in progress finishes.
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    QoS qos() const { return qos_; }
    DispatchWorkItemFlags flags() const { return flags_; }

  private:
    const QoS qos_;
    const DispatchWorkItemFlags flags_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    Block block_;     // guarded by mutex_; cleared once cancelled and not running
    int running_ = 0; // guarded by mutex_
};

} // namespace kolvane
