#pragma once
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/Date.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// A group of dates for display: one day, next week as a whole, or one month.
// Titles are worked out against now in a calendar; both default to the
// process's own (the calendar read afresh, so it follows the settings) and may
// be given instead.
class DateGranularity {
  public:
    enum class Kind { day, week, month };

    static DateGranularity day(Date date) { return DateGranularity(Kind::day, date); }
    static DateGranularity week() { return DateGranularity(Kind::week, std::nullopt); }
    static DateGranularity month(Date date) { return DateGranularity(Kind::month, date); }

    // Today and the six days after it, each as the start of its day.
    static std::vector<DateGranularity> upcomingSevenDays(Date now = Date::now(),
                                                          const Calendar& calendar = Calendar::autoupdatingCurrent());

    Kind kind() const { return kind_; }
    // The day's or the month's date; absent for the week.
    std::optional<Date> date() const { return date_; }

    // Sorts days before next week before months: "0.day.<seconds since 1970>",
    // "1.week", "2.month.<seconds since 1970>".
    std::string sortedID() const;
    // "Today", "Tomorrow" or the weekday name for a day; "Next Week"; the month
    // name for a month, after "Rest of " for now's month.
    std::string title(Date now = Date::now(), const Calendar& calendar = Calendar::autoupdatingCurrent()) const;
    // The abbreviated month and day of a day; absent for the week and a month.
    std::optional<std::string> subtitle(const Calendar& calendar = Calendar::autoupdatingCurrent()) const;

    bool operator==(const DateGranularity&) const = default;

  private:
    DateGranularity(Kind kind, std::optional<Date> date) : kind_(kind), date_(date) {}

    Kind kind_;
    std::optional<Date> date_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::DateGranularity> {
    std::size_t operator()(const kolvane::DateGranularity& granularity) const noexcept;
};
