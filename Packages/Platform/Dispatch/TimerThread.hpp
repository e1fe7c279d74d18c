#pragma once
// Internal to the dispatch layer.
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/QueueImpl.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvane::dispatch_detail {

// One thread that hands delayed tasks to their queues when the dispatch clock
// reaches their deadlines. Started on first use, kept for the life of the process.
class TimerThread {
  public:
    static TimerThread& shared();

    void schedule(DispatchTime deadline, std::shared_ptr<QueueImpl> queue, Task task);
    // The clock moved or was replaced: submits what is due now, on the calling thread,
    // and lets the timer thread measure its wait again.
    void clockDidChange();

  private:
    TimerThread() = default;
    template <typename T> friend class NoDestructor;

    struct Entry {
        DispatchTime deadline;
        std::uint64_t sequence; // keeps equal deadlines in submission order
        std::shared_ptr<QueueImpl> queue;
        Task task;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    void run();
    void submitDueLocked();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> heap_;    // guarded by mutex_; a min-heap by deadline
    std::uint64_t sequence_ = 0; // guarded by mutex_
    bool started_ = false;       // guarded by mutex_
};

} // namespace kolvane::dispatch_detail
