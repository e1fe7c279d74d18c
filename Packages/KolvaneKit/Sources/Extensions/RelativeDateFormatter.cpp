/*
 * Picks the wording by a ladder of tests from nearest to farthest, in which the first match wins,
 * so their order is part of the result. Calendar tests use one calendar throughout, and the dates
 * written out take its locale and time zone too.
 */
#include "KolvaneKit/Extensions/RelativeDateFormatter.hpp"

#include <cmath>
#include <fmt/format.h>

namespace kolvane {

namespace {

std::string formatted(Date date, const std::string& dateTemplate, const Calendar& calendar) {
    DateFormatter formatter;
    formatter.setLocale(calendar.locale());
    formatter.setTimeZone(calendar.timeZone());
    formatter.setLocalizedDateFormatFromTemplate(dateTemplate);
    return formatter.string(date);
}

constexpr double kNinetyDays = 7'776'000;

} // namespace

std::string RelativeDateFormatter::string(Date date, Date now, const std::optional<Calendar>& given) const {
    auto calendar =
        given.value_or(Calendar(timeZone().value_or(TimeZone::current()), locale().value_or(Locale::current())));
    auto interval = date.timeIntervalSince(now);
    auto distance = std::abs(interval);
    bool isFuture = interval > 0;
    // Rounded down in magnitude, past or future.
    auto count = [&](double unit) { return static_cast<long long>(std::floor(distance / unit)); };
    auto phrase = [&](long long n, std::string_view unit) {
        return isFuture ? fmt::format("in {} {}", n, unit) : fmt::format("{} {} ago", n, unit);
    };

    // Tested before the calendar day, so 30 seconds ago stays "30 seconds ago" even across
    // midnight.
    if (distance < 60) {
        if (isShort_) return "now";
        auto seconds = count(1);
        return seconds == 0 ? "Just now" : phrase(seconds, "seconds");
    }
    // Beyond a minute the calendar day decides: 23:50 seen at 00:20 is "1 day ago", not 30
    // minutes.
    if (calendar.isDateInToday(date, now)) {
        if (distance < 3600) return isShort_ ? fmt::format("{}m", count(60)) : phrase(count(60), "minutes");
        return isShort_ ? fmt::format("{}h", count(3600)) : phrase(count(3600), "hours");
    }
    if (calendar.isDateInYesterday(date, now)) return isShort_ ? "1d" : "1 day ago";
    if (calendar.isDate(date, now, Calendar::Component::weekOfYear)) return formatted(date, "EEE d", calendar);
    // Both conditions are needed: 20 December seen on 10 January is 21 days away and keeps its
    // month and day.
    if (!calendar.isDate(date, now, Calendar::Component::year) && distance >= kNinetyDays)
        return formatted(date, showsYearOnly_ ? "yyyy" : "MMM yyyy", calendar);
    return formatted(date, "MMM d", calendar);
}

} // namespace kolvane
