#pragma once
#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

namespace kolvane {

using DispatchTimeInterval = std::chrono::nanoseconds;

enum class DispatchTimeoutResult { success, timedOut };

// A point in time of the dispatch clock (see DispatchClock), in nanoseconds since
// the clock's arbitrary epoch. Arithmetic saturates, so `distantFuture()` stays put.
class DispatchTime {
  public:
    constexpr DispatchTime() = default;
    constexpr explicit DispatchTime(DispatchTimeInterval sinceEpoch) : sinceEpoch_(sinceEpoch) {}

    // The current time of the installed dispatch clock.
    static DispatchTime now();
    // A deadline that never comes: work scheduled for it never runs.
    static constexpr DispatchTime distantFuture() { return DispatchTime(DispatchTimeInterval::max()); }

    constexpr DispatchTimeInterval sinceEpoch() const { return sinceEpoch_; }

    friend DispatchTime operator+(DispatchTime time, DispatchTimeInterval interval);
    friend DispatchTime operator-(DispatchTime time, DispatchTimeInterval interval) {
        return time + (interval == DispatchTimeInterval::min() ? DispatchTimeInterval::max() : -interval);
    }
    // Seconds as a double: +infinity gives distantFuture(), -infinity the epoch, NaN no change.
    friend DispatchTime operator+(DispatchTime time, double seconds);
    friend DispatchTimeInterval operator-(DispatchTime a, DispatchTime b) { return a.sinceEpoch_ - b.sinceEpoch_; }

    constexpr auto operator<=>(const DispatchTime&) const = default;

  private:
    DispatchTimeInterval sinceEpoch_{0};
};

} // namespace kolvane
