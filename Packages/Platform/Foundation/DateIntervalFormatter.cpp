/*
 * Writes a span of two dates by turning the date and time styles into an ICU skeleton and
 * formatting the interval with it. The setters only store values under the lock. string() holds
 * the same lock while it builds a new ICU format from them on each call, so there is no cache to
 * reset when a setting changes. An ICU failure gives empty text.
 */
#include "Platform/Foundation/DateIntervalFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/dtintrv.h>
#include <unicode/dtitvfmt.h>

namespace kolvane {

namespace {

// ICU makes interval formats from skeletons; these match the date and time styles.
std::string skeleton(DateFormatter::Style dateStyle, DateFormatter::Style timeStyle) {
    using Style = DateFormatter::Style;
    // The date fields come first and the time fields are appended: medium with short gives
    // "yMMMdjm". With both styles none the result is empty, which string() relies on.
    std::string text;
    switch (dateStyle) {
    case Style::none:
        break;
    case Style::short_:
        text += "yMd";
        break;
    case Style::medium:
        text += "yMMMd";
        break;
    case Style::long_:
        text += "yMMMMd";
        break;
    case Style::full:
        text += "yMMMMEEEEd";
        break;
    }
    switch (timeStyle) {
    case Style::none:
        break;
    case Style::short_:
        // In a skeleton, j asks for the hour in the locale's preferred cycle, 12 or 24 hours.
        text += "jm";
        break;
    case Style::medium:
        text += "jms";
        break;
    case Style::long_:
    case Style::full:
        // Long and full times both add z, the time zone's name.
        text += "jmsz";
        break;
    }
    return text;
}

} // namespace

void DateIntervalFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

void DateIntervalFormatter::setTimeZone(std::optional<TimeZone> timeZone) {
    std::lock_guard lock(mutex_);
    timeZone_ = std::move(timeZone);
}

void DateIntervalFormatter::setDateStyle(Style style) {
    std::lock_guard lock(mutex_);
    dateStyle_ = style;
}

void DateIntervalFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(mutex_);
    timeStyle_ = style;
}

std::string DateIntervalFormatter::string(Date from, Date to) const {
    std::lock_guard lock(mutex_);
    auto pattern = skeleton(dateStyle_, timeStyle_);
    // Stops before ICU is asked for a format without fields.
    if (pattern.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateIntervalFormat> format(icu::DateIntervalFormat::createInstance(
        icu_dates::unicode(pattern), icu_dates::makeLocale(locale_.value_or(Locale::current())), status));
    if (U_FAILURE(status) || !format) return {};
    auto zone = icu_dates::makeTimeZone(timeZone_.value_or(TimeZone::current()));
    // The format takes ownership of the zone.
    format->adoptTimeZone(zone.release());
    icu::DateInterval interval(icu_dates::toUDate(from), icu_dates::toUDate(to));
    icu::UnicodeString text;
    icu::FieldPosition position;
    format->format(&interval, text, position, status);
    if (U_FAILURE(status)) return {};
    return icu_dates::utf8(text);
}

} // namespace kolvane
