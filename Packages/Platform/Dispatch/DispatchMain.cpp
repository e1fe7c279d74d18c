#include "Platform/Dispatch/DispatchMain.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Dispatch/QueueImpl.hpp"

#include <algorithm>

namespace kolvane {

namespace {

using dispatch_detail::QueueImpl;

// Drains never overlap, so the main queue stays serial whoever drains it.
std::mutex& drainMutex() {
    static dispatch_detail::NoDestructor<std::mutex> mutex;
    return *mutex;
}

thread_local bool tDraining = false;

// Marks the calling thread as the main queue's drainer for the scope.
class Draining {
  public:
    Draining() : lock_(drainMutex(), std::defer_lock) {
        if (tDraining) dispatch_detail::fatal("the main queue was drained from a block running on it");
        lock_.lock();
        tDraining = true;
        dispatch_detail::makeCurrentThreadMain();
    }
    ~Draining() { tDraining = false; }
    Draining(const Draining&) = delete;
    Draining& operator=(const Draining&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

// How often drainMainQueueUntil() looks at its condition while no block arrives:
// the condition may be changed by other threads without telling the main queue.
constexpr DispatchTimeInterval kConditionCheckInterval = std::chrono::milliseconds(2);

} // namespace

void dispatchMain() {
    Draining draining;
    for (;;)
        QueueImpl::main()->runMainTask(std::nullopt);
}

std::size_t drainMainQueue() {
    Draining draining;
    const auto& main = QueueImpl::main();
    const std::size_t pending = main->pendingCount();
    std::size_t ran = 0;
    while (ran < pending && main->runMainTask(DispatchTimeInterval::zero()))
        ++ran;
    return ran;
}

bool drainMainQueueUntil(const std::function<bool()>& condition, DispatchTimeInterval limit) {
    Draining draining;
    const auto& main = QueueImpl::main();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= DispatchTimeInterval::zero()) return false;
        main->runMainTask(std::min<DispatchTimeInterval>(left, kConditionCheckInterval));
    }
}

} // namespace kolvane
