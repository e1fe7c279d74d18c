/*
 * Reads the current time from the installed clock and moves times by an interval or by seconds,
 * clamping results between the epoch and the largest count.
 */
#include "Platform/Dispatch/DispatchTime.hpp"

#include "Platform/Dispatch/DispatchClock.hpp"

#include <cmath>

namespace kolvane {

DispatchTime DispatchTime::now() {
    return DispatchClock::current()->now();
}

DispatchTime operator+(DispatchTime time, DispatchTimeInterval interval) {
    using Rep = DispatchTimeInterval::rep;
    Rep sum = 0;
    // Overflow needs two operands of the same sign, so the interval's sign tells which end was
    // passed.
    if (__builtin_add_overflow(time.sinceEpoch_.count(), interval.count(), &sum))
        sum = interval.count() > 0 ? std::numeric_limits<Rep>::max() : 0;
    return DispatchTime(DispatchTimeInterval(sum < 0 ? 0 : sum));
}

DispatchTime operator+(DispatchTime time, double seconds) {
    if (std::isnan(seconds)) return time;
    const double nanoseconds = seconds * 1e9;
    constexpr auto limit = static_cast<double>(std::numeric_limits<DispatchTimeInterval::rep>::max());
    // As a double the limit rounds up to 2^63, which the cast could not hold, hence >=.
    if (nanoseconds >= limit) return DispatchTime::distantFuture();
    if (nanoseconds <= -limit) return DispatchTime();
    return time + DispatchTimeInterval(static_cast<DispatchTimeInterval::rep>(nanoseconds));
}

} // namespace kolvane
