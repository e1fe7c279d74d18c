/*
 * Checks the day, week and month entries used to group dates: how they are generated, titled,
 * ordered by ID, compared and hashed. Titles depend on a reference "now" and a calendar, so the
 * tests pass both explicitly and do not depend on the machine's clock, zone or locale. Two small
 * helpers build the calendars and the dates.
 */
#include "KolvaneKit/Helpers/DateGranularity.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>
#include <vector>

namespace kolvane {
namespace {

// An unknown zone name falls back to GMT instead of failing. The Berlin test would then see a
// 24-hour day where it expects 23.
Calendar calendarIn(std::string_view zone, std::string locale = "en_US") {
    return Calendar(TimeZone::named(zone).value_or(TimeZone::secondsFromGMT(0)), Locale(std::move(locale)));
}

// Takes the given day and then sets the time on it. A step that yields no date falls back to a
// default Date, which shows up as a failed comparison.
Date at(const Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0) {
    return calendar.dateBySettingHour(hour, minute, 0, calendar.date(year, month, day).value_or(Date()))
        .value_or(Date());
}

TEST(DateGranularity, UpcomingSevenDaysStartEachDay) {
    auto calendar = calendarIn("Europe/Berlin");
    // First, middle and last hour of the day: the list must not depend on the time in `now`, even
    // at 23:59.
    for (int hour : {0, 9, 23}) {
        SCOPED_TRACE(hour);
        auto now = at(calendar, 2021, 3, 25, hour, 59);
        auto days = DateGranularity::upcomingSevenDays(now, calendar);
        ASSERT_EQ(days.size(), 7u);
        for (int offset = 0; offset < 7; ++offset)
            EXPECT_EQ(days[offset], DateGranularity::day(at(calendar, 2021, 3, 25 + offset)));
        EXPECT_EQ(days[0].title(now, calendar), "Today");
        EXPECT_EQ(days[1].title(now, calendar), "Tomorrow");
        // 25 March 2021 is a Thursday, so index 2 is Saturday the 27th; from the third day on, the
        // weekday name is used.
        EXPECT_EQ(days[2].title(now, calendar), "Saturday");
        // 28 March has 23 hours (summer time begins); the days still start at midnight.
        EXPECT_EQ(days[4].date()->timeIntervalSince(*days[3].date()), 23 * 3600);
    }
}

TEST(DateGranularity, TitlesAndSubtitles) {
    auto calendar = calendarIn("UTC");
    // A Wednesday, at 15:00, so the titles are also checked against a `now` that is not midnight.
    auto now = at(calendar, 2020, 12, 16, 15);
    struct Case {
        DateGranularity granularity;
        std::string title;
        std::optional<std::string> subtitle;
    };
    // Yesterday gets its weekday name, not a special word. A month is "Rest of" only when both
    // month and year match `now`: 20 December 2020 qualifies, December 2019 does not. Only days
    // have a subtitle.
    const Case cases[] = {
        {DateGranularity::day(at(calendar, 2020, 12, 16)), "Today", "Dec 16"},
        {DateGranularity::day(at(calendar, 2020, 12, 17)), "Tomorrow", "Dec 17"},
        {DateGranularity::day(at(calendar, 2020, 12, 18)), "Friday", "Dec 18"},
        {DateGranularity::day(at(calendar, 2020, 12, 15)), "Tuesday", "Dec 15"},
        {DateGranularity::week(), "Next Week", std::nullopt},
        {DateGranularity::month(at(calendar, 2020, 12, 20)), "Rest of December", std::nullopt},
        {DateGranularity::month(at(calendar, 2021, 1, 1)), "January", std::nullopt},
        {DateGranularity::month(at(calendar, 2019, 12, 1)), "December", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.granularity.title(now, calendar), c.title);
        EXPECT_EQ(c.granularity.subtitle(calendar), c.subtitle);
    }
    // Names follow the calendar's locale.
    EXPECT_EQ(DateGranularity::day(at(calendar, 2020, 12, 18)).title(now, calendarIn("UTC", "de_DE")), "Freitag");
    // Only the month name is translated; the words "Rest of" stay English.
    EXPECT_EQ(DateGranularity::month(at(calendar, 2020, 12, 1)).title(now, calendarIn("UTC", "fr_FR")),
              "Rest of décembre");
}

TEST(DateGranularity, SortedIDs) {
    // The leading digit makes plain string order put days before the week and the week before
    // months. Seconds always show a fraction, so a whole number ends in ".0".
    EXPECT_EQ(DateGranularity::day(Date(1608076800)).sortedID(), "0.day.1608076800.0");
    EXPECT_EQ(DateGranularity::week().sortedID(), "1.week");
    EXPECT_EQ(DateGranularity::month(Date(1608076800.25)).sortedID(), "2.month.1608076800.25");
    EXPECT_EQ(DateGranularity::day(Date(-86400)).sortedID(), "0.day.-86400.0");
}

TEST(DateGranularity, EqualityAndHashing) {
    auto date = Date(1608076800);
    EXPECT_EQ(DateGranularity::day(date), DateGranularity::day(date));
    EXPECT_NE(DateGranularity::day(date), DateGranularity::month(date));
    EXPECT_NE(DateGranularity::day(date), DateGranularity::day(date.addingTimeInterval(1)));
    std::unordered_set<DateGranularity> set{DateGranularity::day(date), DateGranularity::day(date),
                                            DateGranularity::month(date), DateGranularity::week()};
    // Four values go in and the repeated day is dropped; the month with the same date remains a
    // separate entry.
    EXPECT_EQ(set.size(), 3u);
}

TEST(DateGranularity, TitlesFromSeveralThreads) {
    auto calendar = calendarIn("UTC");
    auto now = at(calendar, 2020, 12, 16, 15);
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the test checks the total after joining them. Four
    // threads making 50 passes of two lookups give 400 concurrent results.
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (DateGranularity::day(at(calendar, 2020, 12, 18)).title(now, calendar) != "Friday") ++wrong;
                if (DateGranularity::day(at(calendar, 2020, 12, 18)).subtitle(calendar) != "Dec 18") ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace kolvane
