/*
 * Formats and parses dates through one ICU formatter that is built on demand and cached. The
 * setters store a setting and drop the cached formatter; dateFormat(), string() and date() get it
 * from formatter(), which builds a new one when needed. The source setting says whether the
 * pattern, the template or the two styles are used, and the latest of their setters wins. Public
 * methods take the lock and private ones expect it to be held; the mutex is not recursive, so a
 * method that holds it must not call a public one that locks.
 */
#include "Platform/Foundation/DateFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

namespace kolvane {

// The cached ICU format together with the locale and time zone it was built for, so that
// formatter() can tell whether it still fits.
struct DateFormatter::Formatter {
    Locale locale;
    TimeZone timeZone;
    std::unique_ptr<icu::DateFormat> format;
};

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
    case DateFormatter::Style::none:
        return icu::DateFormat::kNone;
    case DateFormatter::Style::short_:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::long_:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::full:
        return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enumerators.
    return icu::DateFormat::kNone;
}

} // namespace

// Both are defined here because the unique_ptr member needs the complete Formatter type to delete
// it, and the header only declares that type.
DateFormatter::DateFormatter() = default;
DateFormatter::~DateFormatter() = default;

std::optional<Locale> DateFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return locale_;
}

void DateFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
    settingsChanged();
}

std::optional<TimeZone> DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return timeZone_;
}

void DateFormatter::setTimeZone(std::optional<TimeZone> timeZone) {
    std::lock_guard lock(mutex_);
    timeZone_ = std::move(timeZone);
    settingsChanged();
}

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    source_ = Source::pattern;
    pattern_ = std::move(pattern);
    settingsChanged();
}

void DateFormatter::setLocalizedDateFormatFromTemplate(std::string dateTemplate) {
    std::lock_guard lock(mutex_);
    // The template shares pattern_ with the fixed pattern; source_ tells which of the two it
    // holds.
    source_ = Source::dateTemplate;
    pattern_ = std::move(dateTemplate);
    settingsChanged();
}

void DateFormatter::setDateStyle(Style style) {
    std::lock_guard lock(mutex_);
    // A stored pattern or template stays in pattern_ but is no longer read.
    source_ = Source::styles;
    dateStyle_ = style;
    settingsChanged();
}

void DateFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(mutex_);
    source_ = Source::styles;
    timeStyle_ = style;
    settingsChanged();
}

void DateFormatter::setDoesRelativeDateFormatting(bool relative) {
    std::lock_guard lock(mutex_);
    relative_ = relative;
    settingsChanged();
}

// Call it with the lock held after a change. Without it formatter() would keep using the old
// format, since it compares only the locale and time zone.
void DateFormatter::settingsChanged() {
    formatter_.reset();
}

DateFormatter::Formatter* DateFormatter::formatter() const {
    auto locale = locale_.value_or(Locale::current());
    auto timeZone = timeZone_.value_or(TimeZone::current());
    // The process's current locale and time zone can change without a setter being called, so the
    // cached format is checked against them on each use.
    if (formatter_ && formatter_->locale == locale && formatter_->timeZone == timeZone) return formatter_.get();
    formatter_.reset();

    auto icuLocale = icu_dates::makeLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    switch (source_) {
    case Source::pattern:
        format = std::make_unique<icu::SimpleDateFormat>(icu_dates::unicode(pattern_), icuLocale, status);
        break;
    case Source::dateTemplate: {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        if (U_FAILURE(status)) return nullptr;
        // The generator turns the template's symbols into a full pattern for the locale, so the
        // same template can give "Dec 16" in one locale and "16 Dec" in another.
        auto pattern = generator->getBestPattern(icu_dates::unicode(pattern_), status);
        if (U_FAILURE(status)) return nullptr;
        format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
        break;
    }
    case Source::styles: {
        // With neither a date nor a time to show there is no formatter, which callers turn into
        // empty text or an absent date.
        if (dateStyle_ == Style::none && timeStyle_ == Style::none) return nullptr;
        auto dateStyle = icuStyle(dateStyle_);
        // Relative wording applies to the day, so the flag is added only when there is a date
        // style.
        if (relative_ && dateStyle != icu::DateFormat::kNone)
            dateStyle = static_cast<icu::DateFormat::EStyle>(dateStyle | icu::DateFormat::kRelative);
        format.reset(icu::DateFormat::createDateTimeInstance(dateStyle, icuStyle(timeStyle_), icuLocale));
        break;
    }
    }
    if (U_FAILURE(status) || !format) return nullptr;
    // The ICU format takes ownership of the time zone, hence the release().
    format->adoptTimeZone(icu_dates::makeTimeZone(timeZone).release());
    // Strict parsing refuses dates that do not exist, such as 30 February, instead of rolling them
    // over into March.
    format->setLenient(false);
    formatter_ = std::make_unique<Formatter>(Formatter{std::move(locale), std::move(timeZone), std::move(format)});
    return formatter_.get();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    // A fixed pattern is returned as it was set, without building a formatter.
    if (source_ == Source::pattern) return pattern_;
    auto* made = formatter();
    if (!made) return {};
    // Only a SimpleDateFormat can report a pattern; for other ICU formats the text is empty.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(made->format.get());
    if (!simple) return {};
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return icu_dates::utf8(pattern);
}

std::string DateFormatter::string(Date date) const {
    std::lock_guard lock(mutex_);
    auto* made = formatter();
    if (!made) return {};
    icu::UnicodeString text;
    // The lock must be held until formatting ends, since the cache owns this format and a setter
    // would destroy it.
    made->format->format(icu_dates::toUDate(date), text);
    return icu_dates::utf8(text);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    std::lock_guard lock(mutex_);
    auto* made = formatter();
    if (!made) return std::nullopt;
    auto unicodeText = icu_dates::unicode(text);
    icu::ParsePosition position(0);
    auto parsed = made->format->parse(unicodeText, position);
    // ICU stops at the first character it cannot use and does not count the rest as an error. With
    // the pattern "yyyy-MM-dd", "2020-12-16x" stops at index 10 of 11, so the length check refuses
    // it.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicodeText.length()) return std::nullopt;
    return icu_dates::fromUDate(parsed);
}

} // namespace kolvane
