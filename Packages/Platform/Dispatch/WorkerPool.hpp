#pragma once
// Internal to the dispatch layer.
#include "Platform/Dispatch/QueueImpl.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace kolvane::dispatch_detail {

// The worker threads behind every queue but the main queue.
//
// It keeps at most `base` workers that are not blocked (base = hardware threads,
// at least 2), started as work arrives and then kept for the life of the process.
// A worker that blocks in a dispatch wait (sync, group or semaphore wait, or a
// DispatchBlockingScope) stops counting, so the pool may start another one while
// work is ready; when the blocked worker returns, the first worker to finish a block
// while more than `base` are unblocked leaves. Nested waits (a block that waits for
// work queued behind it) therefore cannot starve the pool, and the number of busy
// threads stays at `base` in the steady state. A hard cap bounds the growth if the
// waits never end.
class WorkerPool {
  public:
    static WorkerPool& shared();

    void push(std::shared_ptr<QueueImpl> queue, Task task);

    // Blocking-wait hooks; they do nothing on threads that are not pool workers.
    static bool willBlock();
    static void didUnblock();

    std::size_t baseSize() const { return base_; }

  private:
    WorkerPool();
    template <typename T> friend class NoDestructor;

    struct Job {
        std::shared_ptr<QueueImpl> queue;
        Task task;
    };
    static constexpr std::size_t kLevels = 5;

    void spawnLocked();
    void work();
    bool hasReadyLocked() const;
    Job takeLocked();
    void blocked();
    void unblocked();

    const std::size_t base_;
    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<Job>, kLevels> ready_; // guarded by mutex_; by quality of service
    std::size_t threads_ = 0;                    // guarded by mutex_
    std::size_t idle_ = 0;                       // guarded by mutex_; waiting for work
    std::size_t wakeups_ = 0;                    // guarded by mutex_; notified, not yet awake
    std::size_t blocked_ = 0;                    // guarded by mutex_; in a dispatch wait
};

} // namespace kolvane::dispatch_detail
