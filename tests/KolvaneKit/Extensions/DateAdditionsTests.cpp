/*
 * Checks the date helpers for weeks, named times of day, past and future, and the time units. Each
 * helper receives "now" and the calendar as arguments, so no result depends on the clock, zone or
 * locale of the machine. The calendars differ in zone and first weekday, and the dates sit on the
 * edges: week ends, month ends, midnight and daylight saving changes. Expected dates come from the
 * calendar itself or, where its own arithmetic is being tested, from fixed seconds since 1970.
 */
#include "KolvaneKit/Extensions/Date+Additions.hpp"
#include "KolvaneKit/Extensions/TimeInterval+Units.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace kolvane {
namespace {

// Weekdays count from 1 for Sunday to 7 for Saturday; without a first weekday the locale decides.
// An unknown zone is recorded as a failure, and GMT takes its place so that the test can run on.
Calendar calendarIn(std::string_view zone, std::optional<int> firstWeekday = std::nullopt) {
    auto timeZone = TimeZone::named(zone);
    EXPECT_TRUE(timeZone) << zone;
    return Calendar(timeZone.value_or(TimeZone::secondsFromGMT(0)), Locale("en_US"), firstWeekday);
}

// The wall time in the calendar's zone; the day must exist.
Date at(const Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0) {
    auto start = calendar.date(year, month, day);
    EXPECT_TRUE(start);
    // Sets the time on the day found above. If either step fails, the failure is recorded and a
    // default date keeps the optional from being read while empty.
    auto date = calendar.dateBySettingHour(hour, minute, 0, start.value_or(Date()));
    EXPECT_TRUE(date);
    return date.value_or(Date());
}

// Names an instant directly, independent of the calendar code under test.
Date utc(double secondsSince1970) {
    return Date(secondsSince1970);
}

// 2021-03-07 is a Sunday; the table's days run from it to Saturday 13 March.
struct WeekCase {
    int firstWeekday;
    // Day of March for Sunday 7 .. Saturday 13; 0 for none.
    std::array<int, 7> startOfNextWeek;
    // The fifth day of the current week, or 0 once that day is over.
    std::array<int, 7> endOfThisWeek;
};

TEST(DateAdditions, WeekHelpersStayInTheRightWeek) {
    // With Monday first, Sunday 7 March closes the week that began on the 1st. Its fifth day,
    // Friday the 5th, is past, hence the 0, and the next week starts on the 8th. With Saturday
    // first, the 13th opens a new week, so its results jump to the 20th and the 17th.
    const WeekCase cases[] = {
        {1, {14, 14, 14, 14, 14, 14, 14}, {11, 11, 11, 11, 11, 0, 0}},
        {2, {8, 15, 15, 15, 15, 15, 15}, {0, 12, 12, 12, 12, 12, 0}},
        {7, {13, 13, 13, 13, 13, 13, 20}, {10, 10, 10, 10, 0, 0, 17}},
    };
    for (const auto& c : cases) {
        auto calendar = calendarIn("Europe/Berlin", c.firstWeekday);
        for (int index = 0; index < 7; ++index) {
            SCOPED_TRACE("first weekday " + std::to_string(c.firstWeekday) + ", 2021-03-" + std::to_string(7 + index));
            // At 21:30 the 09:00 of the same day is already over, yet the fifth day still gives
            // its own date: Thursday the 11th in the first row.
            auto now = at(calendar, 2021, 3, 7 + index, 21, 30);
            auto expected = [&](int day) -> std::optional<Date> {
                if (day == 0) return std::nullopt;
                return at(calendar, 2021, 3, day, 9);
            };
            EXPECT_EQ(startOfNextWeek(now, calendar), expected(c.startOfNextWeek[index]));
            EXPECT_EQ(endOfThisWeek(now, calendar), expected(c.endOfThisWeek[index]));
        }
    }
}

// For every first weekday and every day: the start of next week is the next
// week's first day, and the end of this week its fifth day, within this week.
TEST(DateAdditions, WeekHelpersHoldForEveryFirstWeekday) {
    for (int first = 1; first <= 7; ++first) {
        auto calendar = calendarIn("America/New_York", first);
        for (int day = 7; day <= 13; ++day) {
            SCOPED_TRACE("first weekday " + std::to_string(first) + ", 2021-03-" + std::to_string(day));
            auto now = at(calendar, 2021, 3, day, 8);
            auto today = calendar.startOfDay(now);
            auto next = startOfNextWeek(now, calendar);
            ASSERT_TRUE(next);
            EXPECT_EQ(calendar.component(Calendar::Component::weekday, *next), first);
            EXPECT_GT(*next, now);
            // The bound is reached when today is itself the first weekday. New York's clocks go
            // forward on 14 March, which can make the real distance an hour shorter, so this is no
            // equality.
            EXPECT_LE(next->timeIntervalSince(today), TimeInterval::days(7) + TimeInterval::hours(9));
            EXPECT_EQ(calendar.component(Calendar::Component::hour, *next), 9);

            auto end = endOfThisWeek(now, calendar);
            // Days since the week began, from 0 to 6. Adding 7 keeps the remainder from going
            // negative: a Sunday in a week that starts on Monday gives (1 - 2 + 7) % 7 = 6, past
            // the fifth day at position 4.
            auto position = (calendar.component(Calendar::Component::weekday, now) - first + 7) % 7;
            ASSERT_EQ(end.has_value(), position <= 4);
            if (!end) continue;
            // Weekday of the fifth day: a first weekday of 2 gives 5 % 7 + 1 = 6, Friday, and 7
            // wraps round to 10 % 7 + 1 = 4, Wednesday.
            EXPECT_EQ(calendar.component(Calendar::Component::weekday, *end), (first + 3) % 7 + 1);
            EXPECT_GE(*end, today);
            EXPECT_LT(*end, *next);
        }
    }
}

TEST(DateAdditions, NamedMomentsOfTheDay) {
    auto calendar = calendarIn("Europe/Berlin");
    auto nine = at(calendar, 2021, 6, 15, 21);
    EXPECT_EQ(startOfToday(nine, calendar), at(calendar, 2021, 6, 15));
    // The end of a day is the midnight that opens the next one.
    EXPECT_EQ(endOfToday(nine, calendar), at(calendar, 2021, 6, 16));
    EXPECT_EQ(thisEvening(nine, calendar), at(calendar, 2021, 6, 15, 20));
    // The evening is fixed at 20:00, so at 21:00 it is already past and does not move on to the
    // next day.
    EXPECT_TRUE(isInThePast(*thisEvening(nine, calendar), nine));
    // The last day of June checks the step into the next month.
    EXPECT_EQ(tomorrowMorning(at(calendar, 2021, 6, 30, 23, 30), calendar), at(calendar, 2021, 7, 1, 9));
    EXPECT_EQ(noon(nine, calendar), at(calendar, 2021, 6, 15, 12));
    EXPECT_EQ(startOfWorkday(nine, calendar), at(calendar, 2021, 6, 15, 8));
    EXPECT_EQ(endOfWorkday(nine, calendar), at(calendar, 2021, 6, 15, 18));
    // Berlin is two hours ahead of UTC in summer.
    EXPECT_EQ(startOfToday(nine, calendar), utc(1623708000));
}

// In São Paulo, 4 November 2018 began at 01:00 (the clocks skipped midnight),
// and 23:00 to 24:00 on 16 February 2019 came twice.
TEST(DateAdditions, TimesOfDayFollowDaylightSavingChanges) {
    auto calendar = calendarIn("America/Sao_Paulo");
    auto noonOfGapDay = utc(1541340000); // 2018-11-04 12:00 -02:00
    auto start = startOfToday(noonOfGapDay, calendar);
    EXPECT_EQ(start, utc(1541300400)) << "01:00 -02:00";
    EXPECT_EQ(calendar.component(Calendar::Component::hour, start), 1);
    // 00:30 never occurred on that day. The result is 01:00, the first moment after the gap, and
    // not 01:30.
    EXPECT_EQ(calendar.dateBySettingHour(0, 30, 0, noonOfGapDay), utc(1541300400)) << "the end of the gap";
    // Noon on 3 November, still at -03:00. The day ends at the same instant at which the next one
    // starts, so the skipped hour belongs to neither.
    EXPECT_EQ(endOfToday(utc(1541257200), calendar), utc(1541300400)) << "from 3 November";
    EXPECT_EQ(calendar.date(2018, 11, 4), utc(1541300400));

    auto repeatedDay = utc(1550325600); // 2019-02-16 12:00 -02:00
    // The second 23:30, at -03:00, would be 3600 seconds later.
    EXPECT_EQ(calendar.dateBySettingHour(23, 30, 0, repeatedDay), utc(1550367000)) << "the first 23:30, at -02:00";
}

TEST(DateAdditions, TestsOnADate) {
    auto calendar = calendarIn("Asia/Tokyo");
    struct Case {
        int hour, minute;
        bool morning, afternoon;
    };
    // Noon is the border: 11:59 is still morning and 12:00 already afternoon, which then lasts
    // through the evening.
    const Case cases[] = {{0, 0, true, false}, {11, 59, true, false}, {12, 0, false, true}, {23, 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        auto date = at(calendar, 2022, 1, 10, c.hour, c.minute);
        EXPECT_EQ(isMorning(date, calendar), c.morning);
        EXPECT_EQ(isAfternoon(date, calendar), c.afternoon);
    }

    auto now = at(calendar, 2022, 1, 10, 0, 30);
    EXPECT_FALSE(isInThePast(now, now));
    // The present moment counts as future and not as past, so exactly one of the two tests holds
    // for a date.
    EXPECT_TRUE(isInTheFuture(now, now));
    EXPECT_TRUE(isInThePast(now.addingTimeInterval(-0.001), now));
    EXPECT_FALSE(isInTheFuture(now.addingTimeInterval(-0.001), now));

    EXPECT_TRUE(isToday(at(calendar, 2022, 1, 10, 23, 59), now, calendar));
    EXPECT_TRUE(isTomorrow(at(calendar, 2022, 1, 11), now, calendar));
    EXPECT_TRUE(isYesterday(at(calendar, 2022, 1, 9, 23, 59), now, calendar));
    EXPECT_FALSE(isToday(at(calendar, 2022, 1, 9, 23, 59), now, calendar));
    // 00:30 in Tokyo is 10:30 of the day before in New York.
    EXPECT_TRUE(isYesterday(now, now.addingTimeInterval(TimeInterval::hours(14)), calendarIn("America/New_York")));
}

TEST(DateAdditions, CalendarTestsAgainstNow) {
    // Monday 10 January 2022; weeks starting on Monday.
    auto monday = calendarIn("UTC", 2);
    // Sunday the 9th falls in this week for this calendar and in the last one for the other.
    // Likewise, Sunday the 16th is next week here and still this week there.
    auto sunday = calendarIn("UTC", 1);
    auto now = at(monday, 2022, 1, 10, 10);
    EXPECT_TRUE(isThisWeek(at(monday, 2022, 1, 16, 23), now, monday));
    EXPECT_FALSE(isThisWeek(at(monday, 2022, 1, 9, 23), now, monday));
    EXPECT_TRUE(isDateInThisWeek(sunday, at(monday, 2022, 1, 9, 23), now)) << "Sunday starts the week";
    EXPECT_TRUE(isDateInNextWeek(monday, at(monday, 2022, 1, 17), now));
    EXPECT_FALSE(isDateInNextWeek(monday, at(monday, 2022, 1, 16), now));
    EXPECT_TRUE(isDateInNextWeek(sunday, at(monday, 2022, 1, 16), now));
    EXPECT_TRUE(isThisMonth(at(monday, 2022, 1, 31, 23), now, monday));
    EXPECT_FALSE(isThisMonth(at(monday, 2021, 1, 15), now, monday)) << "the same month of another year";
    EXPECT_TRUE(isThisYear(at(monday, 2022, 12, 31), now, monday));
    EXPECT_FALSE(isDateInThisYear(monday, at(monday, 2021, 12, 31, 23), now));
}

TEST(DateAdditions, UnitsAndMilliseconds) {
    EXPECT_EQ(TimeInterval::milliseconds(1500), 1.5);
    EXPECT_EQ(TimeInterval::minutes(2), 120);
    EXPECT_EQ(TimeInterval::hours(1.5), 5400);
    EXPECT_EQ(TimeInterval::days(1), TimeInterval::secondsPerDay);
    EXPECT_EQ(TimeInterval::microseconds(2'000'000), 2);
    EXPECT_EQ(TimeInterval::nanoseconds(500'000'000), 0.5);
    EXPECT_EQ(TimeInterval::seconds(7), 7);
    // Goes the other way, from seconds to minutes; the calls above turn a unit into seconds.
    EXPECT_EQ(TimeInterval::inMinutes(90), 1.5);
    EXPECT_EQ(TimeInterval::millisecondsPerDay, 86'400'000);

    EXPECT_EQ(dateWithMillisecondsSince1970(0), Date(0));
    EXPECT_EQ(millisecondsSince1970(Date(0)), 0);
    // Fractions of a millisecond survive the conversion.
    EXPECT_EQ(dateWithMillisecondsSince1970(1500.5), Date(1.5005));
    EXPECT_EQ(millisecondsSince1970(Date(1.25)), 1250);
}

TEST(DateAdditions, ZonesAndLocalesByName) {
    EXPECT_FALSE(TimeZone::named("Nowhere/Special"));
    EXPECT_FALSE(TimeZone::named(""));
    EXPECT_EQ(TimeZone::secondsFromGMT(0).identifier(), "GMT");
    EXPECT_EQ(TimeZone::secondsFromGMT(-(5 * 3600 + 30 * 60)).identifier(), "GMT-05:30");
    auto shifted = Calendar(TimeZone::secondsFromGMT(3600), Locale("en_US"));
    // Date(0) is midnight UTC, which is one o'clock at an offset of 3600 seconds.
    EXPECT_EQ(shifted.component(Calendar::Component::hour, Date(0)), 1);
    EXPECT_EQ(Calendar(TimeZone::secondsFromGMT(0), Locale("de_DE")).firstWeekday(), 2);
    EXPECT_EQ(Calendar(TimeZone::secondsFromGMT(0), Locale("en_US")).firstWeekday(), 1);
    // An explicit first weekday overrides the one the locale would give.
    EXPECT_EQ(Calendar(TimeZone::secondsFromGMT(0), Locale("en_US"), 4).firstWeekday(), 4);
    // 2021 is no leap year. A day, month or hour out of range gives no date and is not carried
    // over into the next month, year or day.
    EXPECT_FALSE(shifted.date(2021, 2, 29));
    EXPECT_FALSE(shifted.date(2021, 13, 1));
    EXPECT_FALSE(shifted.dateBySettingHour(24, 0, 0, Date(0)));
}

} // namespace
} // namespace kolvane
