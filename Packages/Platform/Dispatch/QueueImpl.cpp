/*
 * Decides when queued tasks may start and runs them. On serial and concurrent queues a task joins
 * pending_, startableLocked() admits it in order, and start() passes it to the worker pool or
 * wakes the sync caller that will run its own body. Each admission must be matched by one
 * finished() call, which lets the next tasks in. Global tasks go straight to the pool, while
 * main-queue tasks stay pending until runMainTask() takes them. A per-thread list of running
 * queues lets sync() recognise nested calls.
 */
#include "Platform/Dispatch/QueueImpl.hpp"

#include "Platform/Dispatch/DispatchBlockingScope.hpp"
#include "Platform/Dispatch/GroupImpl.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Dispatch/Thread.hpp"
#include "Platform/Dispatch/WorkerPool.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kolvane::dispatch_detail {

namespace {

struct CurrentEntry {
    const QueueImpl* queue;
    bool exclusive;
};
// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<CurrentEntry> tCurrentQueues;

const CurrentEntry* currentEntry(const QueueImpl* queue) {
    // Finds the outermost entry first. That is the one that holds the queue, since a sync nested
    // in it records itself as not exclusive.
    for (const auto& entry : tCurrentQueues)
        if (entry.queue == queue) return &entry;
    return nullptr;
}

} // namespace

// Wakes the caller of sync once its turn on the queue has come.
struct SyncWaiter {
    void signal() {
        std::lock_guard lock(mutex);
        started = true;
        // Notified under the lock: the waiter may destroy this object as soon as it sees `started`.
        cv.notify_one();
    }
    void wait() {
        {
            std::lock_guard lock(mutex);
            if (started) return;
        }
        DispatchBlockingScope blocking;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return started; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool started = false; // guarded by mutex
};

void fatal(std::string_view message) {
    std::fprintf(stderr, "Dispatch: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

CurrentQueueScope::CurrentQueueScope(const QueueImpl* queue, bool exclusive) {
    tCurrentQueues.push_back({queue, exclusive});
}

CurrentQueueScope::~CurrentQueueScope() {
    tCurrentQueues.pop_back();
}

void runTask(Task& task) noexcept {
    if (task.item)
        task.item->perform();
    else if (task.block)
        task.block();
    // The block and its captures are destroyed before the group is left, so a waiter released by
    // leave() does not find them still alive.
    task.block = nullptr;
    task.item.reset();
    if (auto group = std::move(task.group)) group->leave();
}

QueueImpl::QueueImpl(std::string label, QoS qos, Kind kind) : label(std::move(label)), qos(qos), kind(kind) {}

const std::shared_ptr<QueueImpl>& QueueImpl::main() {
    static NoDestructor<std::shared_ptr<QueueImpl>> queue(
        std::make_shared<QueueImpl>("main-thread", QoS::userInteractive, Kind::main));
    return *queue;
}

bool QueueImpl::isCurrent() const {
    return currentEntry(this) != nullptr;
}

void QueueImpl::submit(Task task) {
    switch (kind) {
    case Kind::global:
        // Global tasks are not counted in running_, so a barrier would have nothing to wait for.
        task.barrier = false;
        WorkerPool::shared().push(shared_from_this(), std::move(task));
        return;
    case Kind::main: {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
        }
        mainTaskArrived_.notify_one();
        return;
    }
    case Kind::serial:
    case Kind::concurrent: {
        std::vector<Task> startable;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
            startableLocked(startable);
        }
        start(std::move(startable));
        return;
    }
    }
}

void QueueImpl::startableLocked(std::vector<Task>& out) {
    // Only the oldest task may start, so a barrier or a serial block keeps its place.
    while (!pending_.empty()) {
        Task& next = pending_.front();
        const bool exclusive = isExclusive(next);
        // With two plain tasks running and a barrier at the front, this returns and holds back the
        // plain tasks behind it too. The second finished() brings running_ to 0, the barrier
        // starts alone, and its own finished() admits the rest.
        if (exclusiveRunning_ || (exclusive && running_ > 0)) return;
        ++running_;
        exclusiveRunning_ = exclusive;
        out.push_back(std::move(next));
        pending_.pop_front();
        if (exclusive) return;
    }
}

void QueueImpl::start(std::vector<Task> tasks) {
    for (auto& task : tasks) {
        // The waiter lives on the stack of a caller blocked in sync(), so it must not be touched
        // after the signal.
        if (task.waiter)
            task.waiter->signal();
        else
            WorkerPool::shared().push(shared_from_this(), std::move(task));
    }
}

void QueueImpl::finished(bool exclusive) {
    std::vector<Task> startable;
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (exclusive) exclusiveRunning_ = false;
        startableLocked(startable);
    }
    start(std::move(startable));
}

void QueueImpl::execute(Task task) {
    // Only serial and concurrent queues count their tasks in startableLocked(), so only they may
    // count them down again.
    const bool accounted = kind == Kind::serial || kind == Kind::concurrent;
    const bool exclusive = accounted && isExclusive(task);
    {
        CurrentQueueScope scope(this, exclusive);
        runTask(task);
    }
    if (accounted) finished(exclusive);
}

void QueueImpl::sync(SyncBody body, bool barrier) {
    if (kind == Kind::main) {
        if (Thread::isMainThread())
            fatal("sync on the main queue from the main thread would deadlock (queue \"" + label + "\")");
        SyncWaiter done;
        std::exception_ptr error;
        Task task;
        // Capturing by reference works because this frame stays until done is signalled. The
        // exception is stored first, both to reach the caller and because runTask() is noexcept.
        task.block = [&] {
            try {
                body.invoke(body.context);
            } catch (...) {
                error = std::current_exception();
            }
            done.signal();
        };
        submit(std::move(task));
        done.wait();
        if (error) std::rethrow_exception(error);
        return;
    }

    const bool exclusive = kind == Kind::serial || (kind == Kind::concurrent && barrier);
    const CurrentEntry* current = currentEntry(this);
    // An exclusive sync would wait for running_ to reach 0, but the block making the call is
    // itself counted there. A plain sync inside a barrier would likewise wait for that barrier to
    // end.
    if (current && (exclusive || current->exclusive))
        fatal("sync on queue \"" + label + "\" from a block already running on it would deadlock");

    // A global queue never waits, and a plain sync from a plain block of the same
    // concurrent queue already holds its share of it (waiting could deadlock behind a barrier).
    if (kind == Kind::global || current) {
        CurrentQueueScope scope(this, false);
        body.invoke(body.context);
        return;
    }

    // The marker takes an ordinary place in pending_, so the body keeps its order among the async
    // tasks although it runs on the calling thread.
    SyncWaiter turn;
    Task marker;
    marker.waiter = &turn;
    marker.barrier = barrier;
    std::vector<Task> startable;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(marker));
        startableLocked(startable);
    }
    start(std::move(startable));
    turn.wait();

    std::exception_ptr error;
    {
        CurrentQueueScope scope(this, exclusive);
        try {
            body.invoke(body.context);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Must come before the rethrow: otherwise running_ would stay raised and an exclusive body
    // would block the queue for good.
    finished(exclusive);
    if (error) std::rethrow_exception(error);
}

bool QueueImpl::runMainTask(std::optional<DispatchTimeInterval> wait) {
    Task task;
    {
        std::unique_lock lock(mutex_);
        const auto arrived = [&] { return !pending_.empty(); };
        // A zero or negative wait only polls: it takes a task that is already pending, else
        // returns false without sleeping.
        if (!wait)
            mainTaskArrived_.wait(lock, arrived);
        else if (!arrived() &&
                 (*wait <= DispatchTimeInterval::zero() || !mainTaskArrived_.wait_for(lock, *wait, arrived)))
            return false;
        task = std::move(pending_.front());
        pending_.pop_front();
    }
    CurrentQueueScope scope(this, true);
    runTask(task);
    return true;
}

std::size_t QueueImpl::pendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace kolvane::dispatch_detail
