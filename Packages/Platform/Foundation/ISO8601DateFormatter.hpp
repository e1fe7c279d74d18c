#pragma once
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/TimeZone.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// ISO 8601 internet date-times: "2020-12-16T09:30:00.250Z", or with an offset
// such as "+01:00". Writes three fraction digits when fractional seconds are
// on (dropping what is below a millisecond, never rounding up) and none when
// off. Reads a fraction of any length or none, and "Z" or an offset. Holds no
// mutable state once made, so one formatter may serve every thread.
class ISO8601DateFormatter {
  public:
    // Writes in GMT ("Z") unless another zone is given.
    explicit ISO8601DateFormatter(bool withFractionalSeconds = true, TimeZone timeZone = TimeZone::secondsFromGMT(0));

    bool withFractionalSeconds() const { return withFractionalSeconds_; }
    const TimeZone& timeZone() const { return timeZone_; }

    // Absent for a date that no internet date-time names: one whose time is
    // not finite, or that lies outside the years 0000 to 9999 in the
    // formatter's zone (the four digits of the year that `date` reads).
    std::optional<std::string> string(Date date) const;
    // Absent for text that is not a whole internet date-time.
    std::optional<Date> date(std::string_view text) const;

  private:
    bool withFractionalSeconds_;
    TimeZone timeZone_;
};

} // namespace kolvane
