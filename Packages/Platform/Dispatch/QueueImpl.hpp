#pragma once
// Internal to the dispatch layer.
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::dispatch_detail {

class GroupImpl;
struct SyncWaiter;

// One submission to a queue.
struct Task {
    DispatchQueue::Block block;             // a plain block, or
    std::shared_ptr<DispatchWorkItem> item; // a work item (skipped when cancelled)
    std::shared_ptr<GroupImpl> group;       // left once the block has run
    SyncWaiter* waiter = nullptr;           // a sync: the waiting caller runs its body itself
    bool barrier = false;
    QoS qos = QoS::unspecified;
};

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
  public:
    enum class Kind { serial, concurrent, global, main };

    QueueImpl(std::string label, QoS qos, Kind kind);

    const std::string label;
    const QoS qos;
    const Kind kind;

    void submit(Task task);
    void sync(SyncBody body, bool barrier);
    // Runs a task that the worker pool took for this queue.
    void execute(Task task);
    bool isCurrent() const;

    // The main queue.
    static const std::shared_ptr<QueueImpl>& main();
    // Runs the oldest main-queue task, waiting at most `wait` (real time, absent:
    // for good) for one to arrive. Returns whether one ran.
    bool runMainTask(std::optional<DispatchTimeInterval> wait);
    std::size_t pendingCount();

  private:
    void start(std::vector<Task> tasks);
    void startableLocked(std::vector<Task>& out);
    void finished(bool exclusive);
    bool isExclusive(const Task& task) const { return kind == Kind::serial || kind == Kind::main || task.barrier; }

    std::mutex mutex_;
    std::condition_variable mainTaskArrived_; // main queue only
    std::deque<Task> pending_;                // guarded by mutex_
    std::size_t running_ = 0;                 // guarded by mutex_
    bool exclusiveRunning_ = false;           // guarded by mutex_
};

// Stops the process with a message about a misuse of dispatch.
[[noreturn]] void fatal(std::string_view message);

// Makes the calling thread the one that Thread::isMainThread() answers for.
void makeCurrentThreadMain();

// Runs the task's block or work item, then leaves its group.
void runTask(Task& task) noexcept;

// Records, for the calling thread, that it runs a block of the queue.
class CurrentQueueScope {
  public:
    CurrentQueueScope(const QueueImpl* queue, bool exclusive);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

} // namespace kolvane::dispatch_detail
