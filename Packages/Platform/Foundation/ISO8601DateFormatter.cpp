/*
 * Writes and reads timestamps such as "2024-05-01T12:30:00Z" with its own calendar arithmetic,
 * asking ICU only for a zone's offset. Writing shifts the instant by the offset, splits it into
 * days and time of day, and turns the days into a date; reading walks the text once with a shared
 * position and runs the same steps backwards. The two day-count functions are inverses and must
 * stay so. Dates or texts that do not fit give nothing.
 */
#include "Platform/Foundation/ISO8601DateFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <cmath>
#include <cstdint>
#include <fmt/format.h>

namespace kolvane {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    // Rounds down for negative years too: -1 falls in era -1, which keeps yearOfEra within 0 to
    // 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // From March on, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31 for
    // April, 61 for May.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February go back to the calendar year that daysFromCivil() took them from.
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at the position.
std::optional<unsigned> digits(std::string_view text, std::size_t& position, std::size_t count) {
    // On failure the position stays where it was; it moves only once all the digits are read.
    if (position + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    position += count;
    return value;
}

bool expect(std::string_view text, std::size_t& position, char c) {
    // A mismatch consumes nothing, so date() can also use this to probe for an optional part.
    if (position >= text.size() || text[position] != c) return false;
    ++position;
    return true;
}

// The zone's offset from GMT in seconds at the instant.
int offsetAt(const TimeZone& timeZone, Date date) {
    auto zone = icu_dates::makeTimeZone(timeZone);
    std::int32_t raw = 0, daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The false says that the time is in GMT and not local. ICU gives both parts in milliseconds,
    // and a failure counts as no offset.
    zone->getOffset(icu_dates::toUDate(date), false, raw, daylight, status);
    return U_FAILURE(status) ? 0 : (raw + daylight) / 1000;
}

} // namespace

ISO8601DateFormatter::ISO8601DateFormatter(bool withFractionalSeconds, TimeZone timeZone)
    : withFractionalSeconds_(withFractionalSeconds), timeZone_(std::move(timeZone)) {}

std::optional<std::string> ISO8601DateFormatter::string(Date date) const {
    // A day's margin on either side of years 0000 to 9999 leaves room for any
    // zone's offset and keeps the arithmetic below far from overflowing; the
    // year itself is checked exactly once the zone is applied.
    constexpr double kEarliest = -62'167'219'200.0 - 86'400; // 0000-01-01T00:00:00Z
    constexpr double kLatest = 253'402'300'800.0 + 86'400;   // 10000-01-01T00:00:00Z
    const auto interval = date.timeIntervalSince1970();
    // NaN would pass both range comparisons, so it has to be caught by the finite test.
    if (!std::isfinite(interval) || interval < kEarliest || interval > kLatest) return std::nullopt;
    auto offset = offsetAt(timeZone_, date);
    // Through whole microseconds first, so that a time read from ".123" (held as
    // the nearest double) writes back as ".123" and not ".122".
    auto microseconds = std::llround(date.timeIntervalSince1970() * 1'000'000);
    // Rounds down before 1970 as well: -1 microsecond belongs to millisecond -1, not 0. Adding the
    // offset turns the instant into the zone's wall time.
    auto milliseconds = (microseconds >= 0 ? microseconds / 1000 : (microseconds - 999) / 1000) +
                        static_cast<std::int64_t>(offset) * 1000;
    // Rounding down keeps withinDay from 0 to 86399999. Millisecond -1 is day -1 with 86399999
    // left, which is 1969-12-31T23:59:59.999.
    auto days = milliseconds >= 0 ? milliseconds / 86'400'000 : (milliseconds - 86'399'999) / 86'400'000;
    auto withinDay = milliseconds - days * 86'400'000;
    auto civil = civilFromDays(days);
    if (civil.year < 0 || civil.year > 9999) return std::nullopt;
    auto seconds = withinDay / 1000;
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day, seconds / 3600,
                            seconds / 60 % 60, seconds % 60);
    if (withFractionalSeconds_) text += fmt::format(".{:03}", withinDay % 1000);
    if (offset == 0) return text + "Z";
    auto magnitude = std::abs(offset);
    // The sign is written apart from the digits: -12600 seconds gives "-03:30".
    return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

std::optional<Date> ISO8601DateFormatter::date(std::string_view text) const {
    std::size_t at = 0;
    auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    auto month = digits(text, at, 2);
    if (!month || !expect(text, at, '-')) return std::nullopt;
    auto day = digits(text, at, 2);
    if (!day || !expect(text, at, 'T')) return std::nullopt;
    auto hour = digits(text, at, 2);
    if (!hour || !expect(text, at, ':')) return std::nullopt;
    auto minute = digits(text, at, 2);
    if (!minute || !expect(text, at, ':')) return std::nullopt;
    auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    // The month is tested before daysInMonth() uses it as an index. A leap second, 60, is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;

    double fraction = 0;
    if (expect(text, at, '.')) {
        double scale = 0.1;
        auto start = at;
        // Takes any number of digits: ".25" adds 2 * 0.1 and 5 * 0.01. A point without digits is
        // refused below.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }

    int offset = 0;
    // A zone is required: either "Z", which leaves the offset at 0, or a sign with hours and
    // minutes.
    if (!expect(text, at, 'Z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        int sign = text[at] == '-' ? -1 : 1;
        ++at;
        auto offsetHours = digits(text, at, 2);
        if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
        auto offsetMinutes = digits(text, at, 2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // The sum is unsigned, so it is made an int before the sign is applied.
        offset = sign * static_cast<int>(*offsetHours * 3600 + *offsetMinutes * 60);
    }
    // Text left over after the zone makes the whole string invalid.
    if (at != text.size()) return std::nullopt;

    // The offset is subtracted because the text gives local time: 1970-01-01T01:00:00+01:00 is
    // 3600 - 3600 = 0.
    auto seconds = daysFromCivil(*year, *month, *day) * 86'400 + *hour * 3600 + *minute * 60 + *second - offset;
    return Date(static_cast<double>(seconds) + fraction);
}

} // namespace kolvane
