/*
 * Does date arithmetic and comparison by handing each question to a freshly made ICU calendar.
 * Most operations set that calendar to a date, read or change its fields, and convert the
 * resulting time back to a Date. ICU counts months from 0 and this class from 1, so the shift is
 * made wherever a month goes in or out. ICU failures end in an absent result, false, or a plain
 * fallback value, depending on the method.
 */
#include "Platform/Foundation/Calendar.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <array>
#include <span>
#include <utility>

namespace kolvane {

namespace {

UCalendarDateFields fieldOf(Calendar::Component component) {
    switch (component) {
    case Calendar::Component::year:
        return UCAL_YEAR;
    case Calendar::Component::month:
        return UCAL_MONTH;
    case Calendar::Component::day:
        return UCAL_DATE;
    case Calendar::Component::hour:
        // The 24-hour field; UCAL_HOUR would count within half a day.
        return UCAL_HOUR_OF_DAY;
    case Calendar::Component::minute:
        return UCAL_MINUTE;
    case Calendar::Component::second:
        return UCAL_SECOND;
    case Calendar::Component::weekday:
        return UCAL_DAY_OF_WEEK;
    case Calendar::Component::weekOfYear:
        return UCAL_WEEK_OF_YEAR;
    }
    return UCAL_DATE;
}

// The fields that must agree for two dates to be equal at a granularity.
std::span<const UCalendarDateFields> fieldsDownTo(Calendar::Component granularity) {
    // Ordered from largest to smallest, so that a granularity is a prefix of the list. The era
    // comes first because year numbers repeat before and after year 1.
    static constexpr std::array kByDate = {UCAL_ERA,         UCAL_YEAR,   UCAL_MONTH, UCAL_DATE,
                                           UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND};
    // A week can span New Year, so it is matched with the year that the week belongs to, not the
    // year of the date. Otherwise two days of one week could compare as different.
    static constexpr std::array kWeek = {UCAL_YEAR_WOY, UCAL_WEEK_OF_YEAR};
    switch (granularity) {
    case Calendar::Component::year:
        return std::span(kByDate).first(2);
    case Calendar::Component::month:
        return std::span(kByDate).first(3);
    case Calendar::Component::weekOfYear:
        return kWeek;
    // A weekday is compared as a whole day: two different Mondays do not agree.
    case Calendar::Component::weekday:
    case Calendar::Component::day:
        return std::span(kByDate).first(4);
    case Calendar::Component::hour:
        return std::span(kByDate).first(5);
    case Calendar::Component::minute:
        return std::span(kByDate).first(6);
    case Calendar::Component::second:
        return kByDate;
    }
    return std::span(kByDate).first(4);
}

// The calendar's date after setting the time of day on its current day.
std::optional<Date> withTimeOfDay(icu::Calendar& calendar, int hour, int minute, int second) {
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    // Cleared so that the result falls on the exact second, without the fraction that the original
    // date carried.
    calendar.set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    // Setting fields only marks them; the new time is computed here, and this is where a failure
    // shows.
    auto time = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_dates::fromUDate(time);
}

// The calendar set to the date, or nullptr when ICU fails.
std::unique_ptr<icu::Calendar> calendarAt(const Calendar& calendar, Date date) {
    // A new ICU calendar for each call keeps the const methods free of shared mutable state, since
    // even reading a field may make ICU recompute.
    auto made = icu_dates::makeCalendar(calendar);
    if (!made) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    made->setTime(icu_dates::toUDate(date), status);
    if (U_FAILURE(status)) return nullptr;
    return made;
}

} // namespace

Calendar::Calendar(TimeZone timeZone, Locale locale, std::optional<int> firstWeekday)
    : timeZone_(std::move(timeZone)), locale_(std::move(locale)), firstWeekday_(firstWeekday) {}

Calendar Calendar::current() {
    return Calendar(TimeZone::current(), Locale::current());
}

int Calendar::firstWeekday() const {
    // A weekday set by the caller wins, and ICU is asked only without one. Should ICU fail to make
    // a calendar, the answer is 1, Sunday.
    if (firstWeekday_) return *firstWeekday_;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> forLocale(icu::Calendar::createInstance(icu_dates::makeLocale(locale_), status));
    if (U_FAILURE(status) || !forLocale) return 1;
    return forLocale->getFirstDayOfWeek(status);
}

int Calendar::component(Component component, Date date) const {
    auto calendar = calendarAt(*this, date);
    // No component can be read without a calendar, so 0 stands for failure here.
    if (!calendar) return 0;
    UErrorCode status = U_ZERO_ERROR;
    auto value = calendar->get(fieldOf(component), status);
    return component == Component::month ? value + 1 : value;
}

Date Calendar::startOfDay(Date date) const {
    auto calendar = calendarAt(*this, date);
    if (!calendar) return date;
    // If the time cannot be computed, the date comes back unchanged.
    return withTimeOfDay(*calendar, 0, 0, 0).value_or(date);
}

std::optional<Date> Calendar::dateByAdding(Component component, int value, Date date) const {
    auto calendar = calendarAt(*this, date);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU pins a day that the target month lacks: 31 January plus one month is the last day of
    // February. A failure here stays in status and makes getTime do nothing, so the one check
    // below covers both calls.
    calendar->add(fieldOf(component), value, status);
    auto time = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_dates::fromUDate(time);
}

std::optional<Date> Calendar::dateBySettingHour(int hour, int minute, int second, Date date) const {
    // Checked by hand because a lenient ICU calendar would accept hour 24 and move to the next
    // day.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    auto calendar = calendarAt(*this, date);
    if (!calendar) return std::nullopt;
    return withTimeOfDay(*calendar, hour, minute, second);
}

std::optional<Date> Calendar::date(int year, int month, int day) const {
    auto calendar = icu_dates::makeCalendar(*this);
    if (!calendar) return std::nullopt;
    // A new ICU calendar starts at the current time; clearing it keeps those fields out of the
    // result.
    calendar->clear();
    calendar->set(year, month - 1, day);
    auto start = withTimeOfDay(*calendar, 0, 0, 0);
    // Lenient fields roll over (month 13 is next January): such a day does not exist.
    UErrorCode status = U_ZERO_ERROR;
    // The fields are read back after the time was computed, so they show the day that ICU settled
    // on. 30 February comes back as a day in March, differs from what was asked, and is refused.
    if (!start || calendar->get(UCAL_YEAR, status) != year || calendar->get(UCAL_MONTH, status) != month - 1 ||
        calendar->get(UCAL_DATE, status) != day || U_FAILURE(status))
        return std::nullopt;
    return start;
}

// Both dates are read in this calendar's time zone, so the same two moments can share a day in one
// zone and not in another.
bool Calendar::isDate(Date date, Date other, Component granularity) const {
    auto first = calendarAt(*this, date);
    auto second = calendarAt(*this, other);
    if (!first || !second) return false;
    UErrorCode status = U_ZERO_ERROR;
    for (auto field : fieldsDownTo(granularity))
        if (first->get(field, status) != second->get(field, status)) return false;
    // A failed read can give equal values on both sides, so agreement counts only if ICU reported
    // no error.
    return U_SUCCESS(status);
}

bool Calendar::isDateInToday(Date date, Date now) const {
    return isDate(date, now, Component::day);
}

bool Calendar::isDateInTomorrow(Date date, Date now) const {
    // Moves by a calendar day rather than by 24 hours, so days of 23 or 25 hours around a clock
    // change still give the right neighbour.
    auto tomorrow = dateByAdding(Component::day, 1, now);
    return tomorrow && isDate(date, *tomorrow, Component::day);
}

bool Calendar::isDateInYesterday(Date date, Date now) const {
    auto yesterday = dateByAdding(Component::day, -1, now);
    return yesterday && isDate(date, *yesterday, Component::day);
}

} // namespace kolvane
