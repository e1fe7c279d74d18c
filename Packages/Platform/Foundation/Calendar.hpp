#pragma once
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

#include <optional>

namespace kolvane {

// The Gregorian calendar in a time zone, with a locale that gives the first
// day of the week unless one is set. Weekdays are numbered 1 (Sunday) to 7
// (Saturday), whatever the first weekday. A value: copies are independent, and
// each operation works on a calendar of its own, so any thread may use one.
class Calendar {
  public:
    enum class Component { year, month, day, hour, minute, second, weekday, weekOfYear };

    Calendar(TimeZone timeZone, Locale locale, std::optional<int> firstWeekday = std::nullopt);

    // The process's calendar: its time zone and locale (see TimeZone and Locale).
    static Calendar current();
    // The same, read afresh on each call, so it follows changes of the settings.
    static Calendar autoupdatingCurrent() { return current(); }

    const TimeZone& timeZone() const { return timeZone_; }
    const Locale& locale() const { return locale_; }
    // The set first weekday, else the locale's.
    int firstWeekday() const;

    // The component of the date in this calendar: the month counts from 1, the
    // week of year as the locale counts weeks.
    int component(Component component, Date date) const;

    // The first moment of the date's day; 01:00 on a day whose midnight a
    // daylight-saving change skips.
    Date startOfDay(Date date) const;
    // The date moved by a number of days, weeks (weekOfYear), months, years,
    // hours, minutes or seconds, keeping the smaller components and carrying into
    // the larger ones. Absent when the calendar cannot reach it.
    std::optional<Date> dateByAdding(Component component, int value, Date date) const;
    // The same day at the time of day. A time that the day skips moves to the next
    // time that exists (the end of the gap); a time that occurs twice takes the
    // first. Absent for a time out of range.
    std::optional<Date> dateBySettingHour(int hour, int minute, int second, Date date) const;
    // The start of the day with the year, month (from 1) and day; absent when there is no such day.
    std::optional<Date> date(int year, int month, int day) const;

    // Whether the two dates agree in every component down to the granularity
    // (year, month, weekOfYear, day, hour, minute or second).
    bool isDate(Date date, Date other, Component granularity) const;
    bool isDateInToday(Date date, Date now = Date::now()) const;
    bool isDateInTomorrow(Date date, Date now = Date::now()) const;
    bool isDateInYesterday(Date date, Date now = Date::now()) const;

  private:
    TimeZone timeZone_;
    Locale locale_;
    std::optional<int> firstWeekday_;
};

} // namespace kolvane
