/*
 * Derives named moments and yes-or-no tests from a given date, now and calendar, keeping no state
 * of its own. Next week's start, this week's end and tomorrow morning take two steps: whole days
 * are added first, then atHour sets the hour on the day reached. The week moments count those days
 * from dayOfWeek, so they follow the calendar's first weekday. The week, month and year tests
 * forward to the calendar-first functions near the end.
 */
#include "KolvaneKit/Extensions/Date+Additions.hpp"

namespace kolvane {

namespace {

using Component = Calendar::Component;

// An absent day passes straight through, so callers can hand over the result of dateByAdding
// unchecked.
std::optional<Date> atHour(std::optional<Date> day, int hour, const Calendar& calendar) {
    if (!day) return std::nullopt;
    return calendar.dateBySettingHour(hour, 0, 0, *day);
}

// How far today lies into the week: 0 on its first day, 6 on its last.
int dayOfWeek(Date now, const Calendar& calendar) {
    // Adding 7 keeps the left side of % from going negative: weekday 1 with first weekday 2 gives
    // (1 - 2 + 7) % 7 = 6, not -1.
    return (calendar.component(Component::weekday, now) - calendar.firstWeekday() + 7) % 7;
}

} // namespace

Date startOfToday(Date now, const Calendar& calendar) {
    return calendar.startOfDay(now);
}

std::optional<Date> endOfToday(Date now, const Calendar& calendar) {
    // Adds a calendar day rather than 86400 seconds, because a day with a clock change is shorter
    // or longer.
    return calendar.dateByAdding(Component::day, 1, startOfToday(now, calendar));
}

std::optional<Date> thisEvening(Date now, const Calendar& calendar) {
    return calendar.dateBySettingHour(20, 0, 0, now);
}

std::optional<Date> tomorrowMorning(Date now, const Calendar& calendar) {
    return atHour(calendar.dateByAdding(Component::day, 1, now), 9, calendar);
}

std::optional<Date> startOfNextWeek(Date now, const Calendar& calendar) {
    // Counted from the position within the week, so that every first weekday
    // lands on the next week's first day (never a day too far, never nothing).
    return atHour(calendar.dateByAdding(Component::day, 7 - dayOfWeek(now, calendar), now), 9, calendar);
}

std::optional<Date> endOfThisWeek(Date now, const Calendar& calendar) {
    constexpr int kFifthDay = 4;
    // Position 2 gives two days ahead and position 4 gives today; position 5 gives -1, which
    // returns absent instead of a day already gone.
    auto days = kFifthDay - dayOfWeek(now, calendar);
    if (days < 0) return std::nullopt;
    return atHour(calendar.dateByAdding(Component::day, days, now), 9, calendar);
}

std::optional<Date> noon(Date date, const Calendar& calendar) {
    return calendar.dateBySettingHour(12, 0, 0, date);
}

std::optional<Date> startOfWorkday(Date date, const Calendar& calendar) {
    return calendar.dateBySettingHour(8, 0, 0, date);
}

std::optional<Date> endOfWorkday(Date date, const Calendar& calendar) {
    return calendar.dateBySettingHour(18, 0, 0, date);
}

bool isMorning(Date date, const Calendar& calendar) {
    return calendar.component(Component::hour, date) < 12;
}

bool isAfternoon(Date date, const Calendar& calendar) {
    // The hour is a whole number, so this is the exact complement of isMorning.
    return calendar.component(Component::hour, date) > 11;
}

bool isInThePast(Date date, Date now) {
    return date.timeIntervalSince(now) < 0;
}

bool isInTheFuture(Date date, Date now) {
    return !isInThePast(date, now);
}

bool isToday(Date date, Date now, const Calendar& calendar) {
    return calendar.isDateInToday(date, now);
}

bool isTomorrow(Date date, Date now, const Calendar& calendar) {
    return calendar.isDateInTomorrow(date, now);
}

bool isYesterday(Date date, Date now, const Calendar& calendar) {
    return calendar.isDateInYesterday(date, now);
}

bool isThisWeek(Date date, Date now, const Calendar& calendar) {
    return isDateInThisWeek(calendar, date, now);
}

bool isThisMonth(Date date, Date now, const Calendar& calendar) {
    return isDateInThisMonth(calendar, date, now);
}

bool isThisYear(Date date, Date now, const Calendar& calendar) {
    return isDateInThisYear(calendar, date, now);
}

double millisecondsSince1970(Date date) {
    return date.timeIntervalSince1970() * 1000;
}

Date dateWithMillisecondsSince1970(double milliseconds) {
    // The division is in floating point, so 1250 becomes 1.25 seconds.
    return Date(milliseconds / 1000);
}

bool isDateInThisWeek(const Calendar& calendar, Date date, Date now) {
    return calendar.isDate(date, now, Component::weekOfYear);
}

bool isDateInThisMonth(const Calendar& calendar, Date date, Date now) {
    return calendar.isDate(date, now, Component::month);
}

bool isDateInThisYear(const Calendar& calendar, Date date, Date now) {
    return calendar.isDate(date, now, Component::year);
}

bool isDateInNextWeek(const Calendar& calendar, Date date, Date now) {
    // Moves now by a week and compares dates instead of adding 1 to a week number, which would
    // break at the turn of the year. If the shift yields no date, the answer is false.
    auto nextWeek = calendar.dateByAdding(Component::weekOfYear, 1, now);
    return nextWeek && calendar.isDate(date, *nextWeek, Component::weekOfYear);
}

} // namespace kolvane
