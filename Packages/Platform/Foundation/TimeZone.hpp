#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// A time zone, by its identifier ("Europe/Berlin", "GMT", "GMT+05:30").
class TimeZone {
  public:
    // Absent for an identifier that names no zone.
    static std::optional<TimeZone> named(std::string_view identifier);
    // The zone this many seconds east of GMT all year round.
    static TimeZone secondsFromGMT(int seconds);
    // The process's zone: TZ when set, else the system's.
    static TimeZone current();

    const std::string& identifier() const { return identifier_; }

    bool operator==(const TimeZone&) const = default;

  private:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}

    std::string identifier_;
};

} // namespace kolvane
