#pragma once
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/Date.hpp"

#include <optional>

namespace kolvane {

// Named moments relative to now. `now` and the calendar (its time zone,
// locale and first weekday) default to the process's and may be given instead.
// A time of day follows Calendar::dateBySettingHour: a skipped time moves to
// the end of the gap, a repeated one takes its first occurrence.
Date startOfToday(Date now = Date::now(), const Calendar& calendar = Calendar::current());
// The start of tomorrow.
std::optional<Date> endOfToday(Date now = Date::now(), const Calendar& calendar = Calendar::current());
// Today at 20:00, also once that has passed.
std::optional<Date> thisEvening(Date now = Date::now(), const Calendar& calendar = Calendar::current());
// Tomorrow at 09:00.
std::optional<Date> tomorrowMorning(Date now = Date::now(), const Calendar& calendar = Calendar::current());
// The first day of the next week at 09:00: seven days ahead on the first day itself.
std::optional<Date> startOfNextWeek(Date now = Date::now(), const Calendar& calendar = Calendar::current());
// The fifth day of this week (Friday when weeks start on Monday, Thursday when
// on Sunday) at 09:00, also when that is today and the hour has passed; absent
// on the days of the week after it.
std::optional<Date> endOfThisWeek(Date now = Date::now(), const Calendar& calendar = Calendar::current());

// Moments on the date's own day.
std::optional<Date> noon(Date date, const Calendar& calendar = Calendar::current());
std::optional<Date> startOfWorkday(Date date, const Calendar& calendar = Calendar::current());
std::optional<Date> endOfWorkday(Date date, const Calendar& calendar = Calendar::current());

// Before 12:00, and from 12:00 to the end of the day.
bool isMorning(Date date, const Calendar& calendar = Calendar::current());
bool isAfternoon(Date date, const Calendar& calendar = Calendar::current());
// Strictly before now; now itself is in the future.
bool isInThePast(Date date, Date now = Date::now());
bool isInTheFuture(Date date, Date now = Date::now());
bool isToday(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
bool isTomorrow(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
bool isYesterday(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
bool isThisWeek(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
bool isThisMonth(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());
bool isThisYear(Date date, Date now = Date::now(), const Calendar& calendar = Calendar::current());

// Milliseconds since 00:00:00 UTC on 1 January 1970, fractions kept both ways.
double millisecondsSince1970(Date date);
Date dateWithMillisecondsSince1970(double milliseconds);

// Tests against now in the given calendar.
bool isDateInThisWeek(const Calendar& calendar, Date date, Date now = Date::now());
bool isDateInThisMonth(const Calendar& calendar, Date date, Date now = Date::now());
bool isDateInThisYear(const Calendar& calendar, Date date, Date now = Date::now());
// In the week after now's.
bool isDateInNextWeek(const Calendar& calendar, Date date, Date now = Date::now());

} // namespace kolvane
