/*
 * Describes the day, week and month sections of a date list: their sort keys, titles, subtitles
 * and hash. Texts that depend on a date come from formatters shared across the process and chosen
 * by template, locale and time zone. Day and month read date_ without checking it, so those kinds
 * must carry a date; week needs none.
 */
#include "KolvaneKit/Helpers/DateGranularity.hpp"

#include "Platform/Foundation/DateFormatter.hpp"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace kolvane {

namespace {

// One formatter per template, locale and time zone for the life of the process,
// made on first use; each guards its own use with a lock.
std::shared_ptr<DateFormatter> sharedFormatter(const std::string& dateTemplate, const Calendar& calendar) {
    using Key = std::tuple<std::string, std::string, std::string>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<DateFormatter>> formatters; // guarded by mutex
    Key key{dateTemplate, calendar.locale().identifier(), calendar.timeZone().identifier()};
    std::lock_guard lock(mutex);
    // A new key inserts a null pointer, which is filled in before the lock is released, so two
    // threads asking at once get the same formatter.
    auto& formatter = formatters[key];
    if (!formatter) {
        formatter = std::make_shared<DateFormatter>();
        formatter->setLocale(calendar.locale());
        formatter->setTimeZone(calendar.timeZone());
        // The template is resolved for a locale, so the locale is set first.
        formatter->setLocalizedDateFormatFromTemplate(dateTemplate);
    }
    return formatter;
}

// The shortest text that reads back as the same double, with ".0" after a whole number.
std::string secondsText(Date date) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, date.timeIntervalSince1970());
    std::string text(buffer, error == std::errc() ? end : buffer);
    // The "e" stands for an exponent and the "n" for "inf" or "nan", none of which may take a
    // suffix. 1704067200 has none of these characters and becomes "1704067200.0".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

} // namespace

// Steps by calendar days from now, today included, and rebuilds each date from year, month and day
// to drop the time. From 27 February 2024 at 15:30 this gives 27, 28 and 29 February and 1 to 4
// March. A day the calendar cannot work out is left out, so the list may be shorter than seven.
std::vector<DateGranularity> DateGranularity::upcomingSevenDays(Date now, const Calendar& calendar) {
    std::vector<DateGranularity> days;
    for (int offset = 0; offset < 7; ++offset) {
        auto moved = calendar.dateByAdding(Calendar::Component::day, offset, now);
        if (!moved) continue;
        auto start = calendar.date(calendar.component(Calendar::Component::year, *moved),
                                   calendar.component(Calendar::Component::month, *moved),
                                   calendar.component(Calendar::Component::day, *moved));
        if (start) days.push_back(day(*start));
    }
    return days;
}

// The leading digit places days before the week and the week before months when the keys are
// compared as text.
std::string DateGranularity::sortedID() const {
    switch (kind_) {
    case Kind::day:
        return "0.day." + secondsText(*date_);
    case Kind::week:
        return "1.week";
    case Kind::month:
        return "2.month." + secondsText(*date_);
    }
    return {};
}

std::string DateGranularity::title(Date now, const Calendar& calendar) const {
    switch (kind_) {
    case Kind::day:
        if (calendar.isDateInToday(*date_, now)) return "Today";
        if (calendar.isDateInTomorrow(*date_, now)) return "Tomorrow";
        return sharedFormatter("EEEE", calendar)->string(*date_);
    case Kind::week:
        return "Next Week";
    case Kind::month: {
        auto name = sharedFormatter("MMMM", calendar)->string(*date_);
        // With now in March, a March date gives "Rest of March" and an April date just "April", in
        // an English locale.
        if (calendar.isDate(*date_, now, Calendar::Component::month)) return "Rest of " + name;
        return name;
    }
    }
    return {};
}

std::optional<std::string> DateGranularity::subtitle(const Calendar& calendar) const {
    if (kind_ != Kind::day) return std::nullopt;
    // The locale decides the order of the parts; English gives a text like "Mar 4".
    return sharedFormatter("MMM d", calendar)->string(*date_);
}

} // namespace kolvane

// The kind alone is hashed when there is no date; otherwise the date's seconds are mixed in, so
// sections of the same kind spread out.
std::size_t
std::hash<kolvane::DateGranularity>::operator()(const kolvane::DateGranularity& granularity) const noexcept {
    auto hash = std::hash<int>()(static_cast<int>(granularity.kind()));
    if (auto date = granularity.date())
        hash ^= std::hash<double>()(date->timeIntervalSince1970()) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash;
}
