#include "Platform/Dispatch/WorkerPool.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace kolvane::dispatch_detail {

namespace {

// Workers started beyond the base size while others are blocked; a safety bound
// for waits that never end, not a size the pool is expected to reach.
constexpr std::size_t kMaxExtraWorkers = 64;

thread_local bool tIsWorker = false;
thread_local int tBlockingDepth = 0; // nested blocking scopes count once

std::size_t level(QoS qos) {
    switch (qos) {
    case QoS::userInteractive:
        return 0;
    case QoS::userInitiated:
        return 1;
    case QoS::default_:
    case QoS::unspecified:
        return 2;
    case QoS::utility:
        return 3;
    case QoS::background:
        return 4;
    }
    return 2;
}

} // namespace

WorkerPool& WorkerPool::shared() {
    static NoDestructor<WorkerPool> pool;
    return *pool;
}

WorkerPool::WorkerPool()
    : base_(std::max<std::size_t>(2, std::thread::hardware_concurrency())), max_(base_ + kMaxExtraWorkers) {}

void WorkerPool::push(std::shared_ptr<QueueImpl> queue, Task task) {
    const QoS qos = task.qos != QoS::unspecified ? task.qos : queue->qos;
    std::lock_guard lock(mutex_);
    ready_[level(qos)].push_back({std::move(queue), std::move(task)});
    if (idle_ > wakeups_) {
        ++wakeups_;
        wake_.notify_one();
    } else if (threads_ - blocked_ < base_ && threads_ < max_) {
        spawnLocked();
    }
}

bool WorkerPool::willBlock() {
    if (!tIsWorker) return false;
    if (tBlockingDepth++ == 0) shared().blocked();
    return true;
}

void WorkerPool::didUnblock() {
    if (--tBlockingDepth == 0) shared().unblocked();
}

void WorkerPool::blocked() {
    std::lock_guard lock(mutex_);
    ++blocked_;
    if (!hasReadyLocked()) return;
    if (idle_ > wakeups_) {
        ++wakeups_;
        wake_.notify_one();
    } else if (threads_ - blocked_ < base_ && threads_ < max_) {
        spawnLocked();
    }
}

void WorkerPool::unblocked() {
    std::lock_guard lock(mutex_);
    --blocked_;
}

void WorkerPool::spawnLocked() {
    try {
        std::thread([this] { work(); }).detach();
        ++threads_;
    } catch (const std::system_error&) {
        // The work stays ready for the workers there are; with none it could never run.
        if (threads_ == 0) fatal("could not start a worker thread");
    }
}

bool WorkerPool::hasReadyLocked() const {
    return std::any_of(ready_.begin(), ready_.end(), [](const auto& jobs) { return !jobs.empty(); });
}

WorkerPool::Job WorkerPool::takeLocked() {
    for (auto& jobs : ready_) {
        if (jobs.empty()) continue;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }
    return {};
}

void WorkerPool::work() {
    tIsWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (hasReadyLocked()) {
            Job job = takeLocked();
            lock.unlock();
            job.queue->execute(std::move(job.task));
            job = {}; // release the queue before taking the lock again
            lock.lock();
            // A worker started while another was blocked leaves once that one is back.
            if (threads_ - blocked_ > base_) {
                --threads_;
                return;
            }
            continue;
        }
        ++idle_;
        wake_.wait(lock, [&] { return wakeups_ > 0; });
        --wakeups_;
        --idle_;
    }
}

} // namespace kolvane::dispatch_detail
