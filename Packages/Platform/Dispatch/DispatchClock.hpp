#pragma once
#include "Platform/Dispatch/DispatchTime.hpp"

#include <atomic>
#include <memory>

namespace kolvane {

// The clock that deadlines of delayed work are measured with. The process uses the
// monotonic system clock unless a test installs another one (a ManualDispatchClock)
// before it schedules work. Waits with a timeout (groups, semaphores) always use real time.
class DispatchClock {
  public:
    virtual ~DispatchClock() = default;
    virtual DispatchTime now() const = 0;

    static std::shared_ptr<DispatchClock> system();
    static std::shared_ptr<DispatchClock> current();
    // Installs the clock that DispatchTime::now() and the timer thread read;
    // returns the one it replaces.
    static std::shared_ptr<DispatchClock> setCurrent(std::shared_ptr<DispatchClock> clock);

  protected:
    // Hands every delayed block that has become due to its queue before it returns,
    // so a clock that jumps calls it after each change.
    static void timeDidChange();
};

// A clock that only moves when told, for deterministic tests of delayed work.
class ManualDispatchClock final : public DispatchClock {
  public:
    explicit ManualDispatchClock(DispatchTime start = DispatchTime(std::chrono::hours(1)));

    DispatchTime now() const override;
    // Moves the clock forward; blocks that became due are on their queues when it returns.
    void advance(DispatchTimeInterval interval);
    void set(DispatchTime time);

  private:
    std::atomic<DispatchTimeInterval::rep> nanoseconds_;
};

} // namespace kolvane
