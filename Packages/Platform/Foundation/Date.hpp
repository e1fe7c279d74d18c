#pragma once
#include <compare>

namespace kolvane {

// A point in time, held as seconds since 00:00:00 UTC on 1 January 1970;
// fractions of a second are kept. A time interval is a double of seconds.
class Date {
  public:
    constexpr Date() = default;
    constexpr explicit Date(double timeIntervalSince1970) : seconds_(timeIntervalSince1970) {}

    // The current instant of the system clock.
    static Date now();

    constexpr double timeIntervalSince1970() const { return seconds_; }
    // Seconds from the other date to this one; negative when this one is earlier.
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

  private:
    double seconds_ = 0;
};

} // namespace kolvane
