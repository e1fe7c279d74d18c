/*
 * Keeps one process-wide clock behind a mutex and tells the shared timer thread when time may have
 * jumped. Readers get their own shared_ptr, so a clock replaced meanwhile lives on while they use
 * it. Installing or moving a clock stores the new state first and notifies afterwards, so the
 * timer thread is told once the new time can be read.
 */
#include "Platform/Dispatch/DispatchClock.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Dispatch/TimerThread.hpp"

#include <mutex>

namespace kolvane {

namespace {

class SystemDispatchClock final : public DispatchClock {
  public:
    DispatchTime now() const override {
        return DispatchTime(
            std::chrono::duration_cast<DispatchTimeInterval>(std::chrono::steady_clock::now().time_since_epoch()));
    }
};

struct InstalledClock {
    std::mutex mutex;
    std::shared_ptr<DispatchClock> clock = DispatchClock::system(); // guarded by mutex
};

InstalledClock& installed() {
    static dispatch_detail::NoDestructor<InstalledClock> state;
    return *state;
}

} // namespace

std::shared_ptr<DispatchClock> DispatchClock::system() {
    static dispatch_detail::NoDestructor<std::shared_ptr<DispatchClock>> clock(std::make_shared<SystemDispatchClock>());
    return *clock;
}

std::shared_ptr<DispatchClock> DispatchClock::current() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    return state.clock;
}

std::shared_ptr<DispatchClock> DispatchClock::setCurrent(std::shared_ptr<DispatchClock> clock) {
    // Null puts the system clock back, so the installed clock is never null.
    if (!clock) clock = system();
    {
        auto& state = installed();
        std::lock_guard lock(state.mutex);
        // After the swap the parameter holds the former clock, which is returned. The lock ends
        // with this block, leaving the mutex free for current() during timeDidChange().
        clock.swap(state.clock);
    }
    timeDidChange();
    return clock;
}

void DispatchClock::timeDidChange() {
    dispatch_detail::TimerThread::shared().clockDidChange();
}

ManualDispatchClock::ManualDispatchClock(DispatchTime start) : nanoseconds_(start.sinceEpoch().count()) {}

DispatchTime ManualDispatchClock::now() const {
    return DispatchTime(DispatchTimeInterval(nanoseconds_.load()));
}

void ManualDispatchClock::advance(DispatchTimeInterval interval) {
    nanoseconds_ += interval.count();
    timeDidChange();
}

void ManualDispatchClock::set(DispatchTime time) {
    nanoseconds_ = time.sinceEpoch().count();
    timeDidChange();
}

} // namespace kolvane
