/*
 * Pins down the text that the formatting helpers produce for floats, locales, lists, relative and
 * absolute dates, durations and numbers, and the strict ISO 8601 coding of dates in JSON. Most
 * tests walk a table of inputs and expected strings. Locale and time zone are set explicitly where
 * they affect the text, so the machine's settings do not matter. The last part checks the limits
 * of JSON dates, the round trip between encoding and decoding, and the use of the shared coder
 * from several threads.
 */
#include "KolvaneKit/Extensions/Array+Formatted.hpp"
#include "KolvaneKit/Extensions/Float+Pretty.hpp"
#include "KolvaneKit/Extensions/Formatters.hpp"
#include "KolvaneKit/Extensions/JSONDateCoding.hpp"
#include "KolvaneKit/Extensions/Locale+Additions.hpp"
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "Platform/Foundation/DecodingError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

const Locale kEnglish("en_US");
const TimeZone kUTC = TimeZone::secondsFromGMT(0);
// ICU writes a narrow no-break space before AM and PM.
const std::string kNarrowSpace = "\u202F";

// Wednesday 16 December 2020, 09:05:03 UTC.
constexpr Date kDate(1608109503);

TEST(Formatters, PrettyFloats) {
    struct Case {
        float value;
        std::string text;
    };
    // Whole numbers lose their fraction but negative zero keeps its sign. 0.1f must read "0.1",
    // although the stored float is nearer 0.100000001, and 1e10f is written out without an
    // exponent.
    const Case cases[] = {
        {3.0f, "3"},
        {2.5f, "2.5"},
        {-0.0f, "-0"},
        {0.1f, "0.1"},
        {-1.25f, "-1.25"},
        {1e10f, "10000000000"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pretty(c.value), c.text);
    }
    EXPECT_EQ(pretty(std::numeric_limits<float>::quiet_NaN()), "nan");
}

TEST(Formatters, LocaleStrings) {
    // Language and region are joined by a hyphen, not by the underscore of the identifier. A
    // missing part is replaced by a placeholder, each on its own.
    EXPECT_EQ(string(Locale("en_US")), "en-US");
    EXPECT_EQ(string(Locale("en")), "en-Unknown Region");
    EXPECT_EQ(string(Locale("")), "Unknown Language-Unknown Region");
}

TEST(Formatters, Lists) {
    // The locale decides the joining word and the last comma: English puts one before "and" from
    // three items on, German does not.
    EXPECT_EQ(formatted({"a", "b", "c"}, kEnglish), "a, b, and c");
    EXPECT_EQ(formatted({"a", "b"}, kEnglish), "a and b");
    EXPECT_EQ(formatted({"Äpfel", "Birnen", "Kirschen"}, Locale("de_DE")), "Äpfel, Birnen und Kirschen");
    EXPECT_EQ(formatted({"a"}, kEnglish), "a");
    EXPECT_EQ(formatted({}, kEnglish), "");

    struct Case {
        std::vector<std::string> items;
        std::string text;
    };
    // joinedAsList takes no locale and puts no comma before "and", so the first case differs from
    // what formatted gives for the same items.
    const Case cases[] = {
        {{"a", "b", "c"}, "a, b and c"},
        {{"a", "b"}, "a and b"},
        {{"a"}, "a"},
        {{}, ""},
        // A comma inside the last item is its own, not the list's.
        {{"a", "b, c"}, "a and b, c"},
        {{"x, y", "z"}, "x, y and z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(joinedAsList(c.items), c.text);
    }
}

TEST(Formatters, RelativeDates) {
    const Calendar calendar(kUTC, kEnglish);
    // Builds a date from its parts in UTC with the test's calendar. The day must exist, because
    // the optional result is dereferenced unchecked.
    auto at = [&](int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
        return calendar.dateBySettingHour(hour, minute, second, *calendar.date(year, month, day)).value();
    };
    // Wednesday 16 June 2021, 15:00; weeks start on Sunday.
    const auto now = at(2021, 6, 16, 15);
    struct Case {
        std::string name;
        Date date;
        Date now;
        std::string longText, shortText;
    };
    // Counts are cut, not rounded: 90 seconds are 1 minute and 3599 seconds are 59. The short form
    // says "now" below a minute. Below a minute the seconds win even across midnight, but from a
    // minute on the calendar day decides: 23:58:00 seen from 00:00:10 is only 130 seconds back and
    // already "1 day ago". Dates in the same week show the weekday, and earlier ones the month and
    // day. A different year alone does not bring up the year: 20 days back gives "Dec 21", while
    // 200 days back gives "2020".
    const Case cases[] = {
        {"0.4 seconds ago", now.addingTimeInterval(-0.4), now, "Just now", "now"},
        {"1 second ago", now.addingTimeInterval(-1), now, "1 seconds ago", "now"},
        {"30 seconds ago", now.addingTimeInterval(-30), now, "30 seconds ago", "now"},
        {"60 seconds ago", now.addingTimeInterval(-60), now, "1 minutes ago", "1m"},
        {"61 seconds ago", now.addingTimeInterval(-61), now, "1 minutes ago", "1m"},
        {"90 seconds ago", now.addingTimeInterval(-90), now, "1 minutes ago", "1m"},
        {"59 minutes 59 seconds ago", now.addingTimeInterval(-3599), now, "59 minutes ago", "59m"},
        {"3601 seconds ago", now.addingTimeInterval(-3601), now, "1 hours ago", "1h"},
        {"2 hours ago", now.addingTimeInterval(-7200), now, "2 hours ago", "2h"},
        {"0.4 seconds ahead", now.addingTimeInterval(0.4), now, "Just now", "now"},
        {"30 seconds ahead", now.addingTimeInterval(30), now, "in 30 seconds", "now"},
        {"5 minutes ahead", now.addingTimeInterval(300), now, "in 5 minutes", "5m"},
        {"3 hours ahead", now.addingTimeInterval(3 * 3600 + 59), now, "in 3 hours", "3h"},
        {"yesterday, 40 seconds ago", at(2021, 6, 15, 23, 59, 30), at(2021, 6, 16, 0, 0, 10), "40 seconds ago", "now"},
        {"yesterday, 2 minutes ago", at(2021, 6, 15, 23, 58), at(2021, 6, 16, 0, 0, 10), "1 day ago", "1d"},
        {"yesterday morning", at(2021, 6, 15, 8), now, "1 day ago", "1d"},
        // ICU orders the "EEE d" template day first in English.
        {"this week", at(2021, 6, 14, 10), now, "14 Mon", "14 Mon"},
        {"tomorrow", at(2021, 6, 17, 10), now, "17 Thu", "17 Thu"},
        {"last week", at(2021, 6, 9, 10), now, "Jun 9", "Jun 9"},
        {"earlier this year", at(2021, 3, 1), now, "Mar 1", "Mar 1"},
        {"another year, 200 days ago", at(2020, 11, 28), now, "2020", "2020"},
        {"the previous year, 20 days ago", at(2020, 12, 21), at(2021, 1, 10), "Dec 21", "Dec 21"},
    };
    auto compact = Formatters::relativeCompactDate();
    auto shortForm = Formatters::relativeShortDate();
    auto monthAndYear = Formatters::relativeDate(false, false);
    EXPECT_FALSE(compact->isShort());
    EXPECT_TRUE(shortForm->isShort());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing the present moment and the calendar in keeps the expected texts fixed, whenever
        // and wherever the test runs.
        EXPECT_EQ(compact->string(c.date, c.now, calendar), c.longText);
        EXPECT_EQ(shortForm->string(c.date, c.now, calendar), c.shortText);
    }
    // With both flags off, the same date that reads "2020" in the table keeps its month.
    EXPECT_EQ(monthAndYear->string(at(2020, 11, 28), now, calendar), "Nov 2020");

    // Without a calendar, the formatter's own zone and locale count.
    compact->setLocale(Locale("de_DE"));
    compact->setTimeZone(kUTC);
    EXPECT_EQ(compact->string(at(2021, 3, 1), now), "1. März");
    // These formatters only write. Reading gives nothing even for "Mar 1", which looks like a
    // plain date.
    EXPECT_FALSE(compact->date("Just now"));
    EXPECT_FALSE(compact->date("Mar 1"));
}

// The settings of each named formatter, seen through its output in English and UTC.
TEST(Formatters, NamedDateFormatters) {
    struct Case {
        std::string name;
        // Holds the factory and not a formatter, so that the loop can call it twice and compare
        // the results.
        std::function<std::shared_ptr<DateFormatter>()> make;
        std::string text;
    };
    // The 51 for weekOfYear follows the US calendar, where weeks start on Sunday and the week of 1
    // January is the first. Week 1 of 2020 began on 29 December 2019, and 350 days later, on 13
    // December 2020, week 51 began.
    const Case cases[] = {
        {"day", Formatters::day, "Wednesday"},
        {"month", Formatters::month, "December"},
        {"monthDate", Formatters::monthDate, "Dec 16"},
        {"dateMonthYear", Formatters::dateMonthYear, "Dec 16, 2020"},
        {"fullDateTime", Formatters::fullDateTime, "Wednesday, December 16, 2020 at 9:05" + kNarrowSpace + "AM"},
        {"fullDate", Formatters::fullDate, "Wednesday, December 16, 2020"},
        {"fullDateTimeWithSeconds", Formatters::fullDateTimeWithSeconds,
         "Wednesday, December 16, 2020 at 9:05:03" + kNarrowSpace + "AM"},
        {"shortTime", Formatters::shortTime, "9:05" + kNarrowSpace + "AM"},
        {"weekdayDateMonth", Formatters::weekdayDateMonth, "Wed, Dec 16"},
        {"weekdayDateMonthYear", Formatters::weekdayDateMonthYear, "We, Dec 16, 20"},
        {"dateMonth", Formatters::dateMonth, "Dec 16"},
        {"dateLongMonth", Formatters::dateLongMonth, "December 16"},
        {"weekday", Formatters::weekday, "Wed"},
        {"monthDateYear", Formatters::monthDateYear, "Dec 16, 2020"},
        {"weekdayDate", Formatters::weekdayDate, "16 Wed"},
        {"weekOfYear", Formatters::weekOfYear, "51"},
        {"yearMonth", Formatters::yearMonth, "Dec 2020"},
        {"year", Formatters::year, "2020"},
        {"dashedYearMonthDate", Formatters::dashedYearMonthDate, "12/16/2020"},
        {"simpleISO8601", Formatters::simpleISO8601, "20201216T090503Z"},
        {"iso8601", Formatters::iso8601, "2020-12-16T09:05:03Z"},
        {"relativeFullDate", Formatters::relativeFullDate, "Dec 16, 2020, 9:05:03" + kNarrowSpace + "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto formatter = c.make();
        // The lines below change the locale and zone of the formatter, and a shared object would
        // carry those changes to its other users.
        EXPECT_NE(formatter, c.make()) << "a new formatter on every call";
        formatter->setLocale(kEnglish);
        formatter->setTimeZone(kUTC);
        EXPECT_EQ(formatter->string(kDate), c.text);
    }

    // The fixed formats hold whatever the locale and read their own text back.
    auto iso = Formatters::iso8601();
    // No locale or zone is set on this one, so the UTC text has to come from the formatter's own
    // settings.
    EXPECT_EQ(iso->string(kDate), "2020-12-16T09:05:03Z");
    EXPECT_EQ(iso->date("2020-12-16T09:05:03Z"), kDate);
    // The whole text must match; a valid date followed by more is refused and not cut short.
    EXPECT_FALSE(iso->date("2020-12-16T09:05:03Z and more"));
    EXPECT_EQ(Formatters::simpleISO8601()->date("20201216T090503Z"), kDate);
    // Templates follow the locale's order.
    auto german = Formatters::dashedYearMonthDate();
    german->setLocale(Locale("de_DE"));
    german->setTimeZone(kUTC);
    EXPECT_EQ(german->string(kDate), "16.12.2020");
}

TEST(Formatters, IntervalsDurationsAndNumbers) {
    auto interval = Formatters::time();
    interval->setLocale(kEnglish);
    interval->setTimeZone(kUTC);
    // 6000 seconds are 1 hour 40 minutes, so 9:05 runs to 10:45. The day and the AM that both ends
    // share are written once, with thin spaces around the dash.
    EXPECT_EQ(interval->string(kDate, kDate.addingTimeInterval(6000)),
              "Dec 16, 2020, 9:05\u2009\u2013\u200910:45" + kNarrowSpace + "AM");

    struct Case {
        std::string name;
        std::function<std::shared_ptr<DateComponentsFormatter>()> make;
        double seconds;
        std::string text;
    };
    // Smaller units are cut off: 150 seconds are 2 minutes and 59.9 seconds are 59.
    // hoursAndMinutes stays with minutes below two hours, so 5400 seconds read "90 minutes", and
    // above that it shows whole hours, so 9000 seconds read "2 hours". Zero units are left out, as
    // in "1h 3s", unless nothing else remains, as in "0 minutes".
    const Case cases[] = {
        {"minutes", Formatters::minutes, 150, "2 minutes"},
        {"minutes of nothing", Formatters::minutes, 0, "0 minutes"},
        {"minutes of hours", Formatters::minutes, 7200, "120 minutes"},
        {"remainingMinutes", Formatters::remainingMinutes, 60, "1 minute remaining"},
        {"hoursAndMinutes under two hours", Formatters::hoursAndMinutes, 5400, "90 minutes"},
        {"hoursAndMinutes", Formatters::hoursAndMinutes, 9000, "2 hours"},
        {"hoursAndMinutes of minutes", Formatters::hoursAndMinutes, 1500, "25 minutes"},
        {"hoursAndMinutes of nothing", Formatters::hoursAndMinutes, 30, "0 minutes"},
        {"durationWithSeconds", Formatters::durationWithSeconds, 3723, "1h 2m 3s"},
        {"durationWithSeconds without zeros", Formatters::durationWithSeconds, 3603, "1h 3s"},
        {"durationWithSeconds of a fraction", Formatters::durationWithSeconds, 59.9, "59s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto formatter = c.make();
        formatter->setLocale(kEnglish);
        EXPECT_EQ(formatter->string(c.seconds), c.text);
    }
    // An infinite duration has no units to count, so there is no text at all.
    EXPECT_FALSE(Formatters::minutes()->string(std::numeric_limits<double>::infinity()));

    auto ordinal = Formatters::ordinal();
    ordinal->setLocale(kEnglish);
    EXPECT_EQ(ordinal->string(22), "22nd");
    auto spellOut = Formatters::spellOut();
    spellOut->setLocale(kEnglish);
    EXPECT_EQ(spellOut->string(22), "twenty-two");
}

TEST(JSONDateCoding, DecodesInternetDateTimes) {
    struct Case {
        std::string text;
        double seconds;
    };
    // The offset is taken away to reach UTC: 10:05:03.5+01:00 is 09:05:03.5, and 04:35:03-04:30 is
    // 09:05:03. The fraction may be missing or shorter than three digits. Before 1970 it still
    // counts forward, so 23:59:59.900 is -1 + 0.9, or -0.1.
    const Case cases[] = {
        {"2020-12-16T09:05:03.250Z", 1608109503.25},
        {"2020-12-16T09:05:03Z", 1608109503},
        {"2020-12-16T10:05:03.5+01:00", 1608109503.5},
        {"2020-12-16T04:35:03.000-04:30", 1608109503},
        {"1969-12-31T23:59:59.900Z", -0.1},
        {"2020-02-29T00:00:00.000Z", 1582934400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value value(c.text);
        auto date = ISO8601WithFractionalSeconds::decode(ValueReader(value));
        ASSERT_TRUE(date) << date.error()->localizedDescription();
        // The tolerance allows for doubles that cannot hold the fraction exactly, yet is far below
        // the millisecond that the format carries.
        EXPECT_NEAR(date->timeIntervalSince1970(), c.seconds, 1e-6);
    }
}

TEST(JSONDateCoding, RefusesOtherTexts) {
    // Each text has one flaw, such as month 13, 29 February outside a leap year, hour 24, a point
    // without digits, a space in place of the T, a missing zone, a trailing space or an offset
    // without its colon. None may be quietly adjusted to a nearby date.
    for (std::string text : {"", "yesterday", "2020-13-01T00:00:00Z", "2021-02-29T00:00:00Z", "2020-12-16T24:00:00Z",
                             "2020-12-16T09:05:03.Z", "2020-12-16 09:05:03Z", "2020-12-16T09:05:03.250",
                             "2020-12-16T09:05:03.250Z ", "2020-12-16T09:05:03+0100", "20-12-16T09:05:03Z"}) {
        SCOPED_TRACE(text);
        Value value(text);
        auto date = ISO8601WithFractionalSeconds::decode(ValueReader(value));
        ASSERT_FALSE(date);
        EXPECT_EQ(date.error()->localizedDescription(), "Invalid date format: " + text);
        EXPECT_TRUE(std::dynamic_pointer_cast<const KolvaneError>(date.error()));
    }
    // This number names the same instant as the valid texts above, but a date must be a string.
    // The wrong type gives a DecodingError, whereas a bad text gives a KolvaneError.
    Value number(1608109503);
    auto date = ISO8601WithFractionalSeconds::decode(ValueReader(number));
    ASSERT_FALSE(date);
    auto decoding = std::dynamic_pointer_cast<const DecodingError>(date.error());
    ASSERT_TRUE(decoding);
    EXPECT_EQ(decoding->kind(), DecodingError::Kind::typeMismatch);
}

TEST(JSONDateCoding, RefusesDatesThatNoTextNames) {
    // These once went through a signed overflow to one nonsense text, or to a
    // five-digit year that decoding refuses.
    struct Case {
        double seconds;
        std::string_view message;
    };
    // 253402300800 is the first second of the year 10000 and -62167219201 the last one before the
    // year 0000, so both lie just outside the range. NaN needs a check of its own, since it
    // compares false with any bound and would slip through a plain range test.
    const Case cases[] = {
        {std::nan(""), "Cannot encode date: its time is not a finite number"},
        {std::numeric_limits<double>::infinity(), "Cannot encode date: its time is not a finite number"},
        {-std::numeric_limits<double>::infinity(), "Cannot encode date: its time is not a finite number"},
        {9.3e12, "Cannot encode date: 9300000000000 seconds since 1970 lies outside the years 0000 to 9999"},
        {-9.3e12, "Cannot encode date: -9300000000000 seconds since 1970 lies outside the years 0000 to 9999"},
        {253402300800, "Cannot encode date: 253402300800 seconds since 1970 lies outside the years 0000 to 9999"},
        {-62167219201, "Cannot encode date: -62167219201 seconds since 1970 lies outside the years 0000 to 9999"},
        {1e300, "Cannot encode date: 1e+300 seconds since 1970 lies outside the years 0000 to 9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto encoded = ISO8601WithFractionalSeconds::encode(Date(c.seconds));
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error()->localizedDescription(), c.message);
    }
}

TEST(JSONDateCoding, TheFirstAndLastDatesOfFourDigitYearsReadBack) {
    struct Case {
        double seconds;
        std::string_view text;
    };
    // These are the outermost accepted dates, next to the refused ones above. At this size doubles
    // are about 0.00003 apart, and the one nearest to .999 lies slightly below it. Simply cutting
    // to milliseconds would write .998, and rounding too far would leave the year 9999.
    const Case cases[] = {
        {-62167219200, "0000-01-01T00:00:00.000Z"},
        {253402300799.999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto encoded = ISO8601WithFractionalSeconds::encode(Date(c.seconds));
        ASSERT_TRUE(encoded) << encoded.error()->localizedDescription();
        EXPECT_EQ(*encoded, Value(std::string(c.text)));
        auto decoded = ISO8601WithFractionalSeconds::decode(ValueReader(*encoded));
        ASSERT_TRUE(decoded) << decoded.error()->localizedDescription();
        EXPECT_NEAR(decoded->timeIntervalSince1970(), c.seconds, 0.001);
    }
}

TEST(JSONDateCoding, EncodesWhatItDecodes) {
    EXPECT_EQ(ISO8601WithFractionalSeconds::encode(Date(1608109503.25)), Value("2020-12-16T09:05:03.250Z"));
    EXPECT_EQ(ISO8601WithFractionalSeconds::encode(Date(-0.1)), Value("1969-12-31T23:59:59.900Z"));
    // 0.9 milliseconds are cut to none, so the encoder does not round to the nearest millisecond.
    EXPECT_EQ(ISO8601WithFractionalSeconds::encode(Date(0.0009)), Value("1970-01-01T00:00:00.000Z"));
    // Both calls must return the same object, unlike the functions in Formatters, which make a new
    // one each time.
    EXPECT_EQ(&ISO8601WithFractionalSeconds::iso8601Formatter(), &ISO8601WithFractionalSeconds::iso8601Formatter());

    // Many threads share the one formatter; each round trip keeps the instant to the millisecond.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 500; ++i) {
                // t * 500 + i runs from 0 to 1999 without repeats, so each thread has its own
                // dates. The step of one day and 0.123 seconds varies the milliseconds, and
                // starting from -1e9 keeps all the dates before 1970.
                Date date((t * 500 + i) * 86'400.123 - 1e9);
                auto encoded = ISO8601WithFractionalSeconds::encode(date);
                if (!encoded) {
                    ++wrong;
                    continue;
                }
                auto decoded = ISO8601WithFractionalSeconds::decode(ValueReader(*encoded));
                if (!decoded || std::abs(decoded->timeIntervalSince(date)) >= 0.001) ++wrong;
                // Encoding the decoded date must give the same text again; otherwise a value saved
                // repeatedly would drift by a millisecond each time.
                if (decoded && ISO8601WithFractionalSeconds::encode(*decoded) != *encoded) ++wrong;
            }
        });
    // Joining comes before the final check, so the total is complete, and before the counter that
    // the threads refer to goes out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace kolvane
