#include "Platform/Dispatch/TimerThread.hpp"

#include "Platform/Dispatch/DispatchClock.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"

#include <algorithm>
#include <system_error>

namespace kolvane::dispatch_detail {

namespace {
// Longest single wait, so that a far deadline never overflows the wait's arithmetic.
constexpr DispatchTimeInterval kLongestWait = std::chrono::hours(1);
} // namespace

TimerThread& TimerThread::shared() {
    static NoDestructor<TimerThread> timer;
    return *timer;
}

void TimerThread::schedule(DispatchTime deadline, std::shared_ptr<QueueImpl> queue, Task task) {
    if (deadline == DispatchTime::distantFuture()) return; // never due
    std::lock_guard lock(mutex_);
    if (!started_) {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            fatal("could not start the timer thread");
        }
        started_ = true;
    }
    heap_.push_back({deadline, sequence_++, std::move(queue), std::move(task)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    changed_.notify_one();
}

void TimerThread::clockDidChange() {
    std::lock_guard lock(mutex_);
    submitDueLocked();
    changed_.notify_one();
}

void TimerThread::submitDueLocked() {
    // Submitting only queues the task (no block runs here), so it is done under the
    // lock: due tasks reach their queues in deadline order even when a manual clock
    // moves while this thread is submitting.
    const DispatchTime now = DispatchClock::current()->now();
    while (!heap_.empty() && heap_.front().deadline <= now) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        Entry entry = std::move(heap_.back());
        heap_.pop_back();
        entry.queue->submit(std::move(entry.task));
    }
}

void TimerThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        submitDueLocked();
        if (heap_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // Measured against the installed clock; a manual clock wakes this thread when it moves.
        const auto remaining = heap_.front().deadline - DispatchClock::current()->now();
        changed_.wait_for(lock, std::clamp(remaining, DispatchTimeInterval(1), kLongestWait));
    }
}

} // namespace kolvane::dispatch_detail
