/*
 * Each function builds a fresh formatter from one of a few recipes and hands it out by shared
 * pointer. Dates take a template whose layout the locale decides, a pair of date and time styles,
 * or an exact pattern pinned to GMT. Relative dates go to RelativeDateFormatter, while durations,
 * intervals and numbers configure their own platform formatters. Nothing is cached here, so a
 * caller may change the formatter it gets without affecting another caller.
 */
#include "KolvaneKit/Extensions/Formatters.hpp"

namespace kolvane::Formatters {

namespace {

using Style = DateFormatter::Style;
using Units = DateComponentsFormatter;

std::shared_ptr<DateFormatter> fromTemplate(std::string dateTemplate) {
    auto formatter = std::make_shared<DateFormatter>();
    formatter->setLocalizedDateFormatFromTemplate(std::move(dateTemplate));
    return formatter;
}

// A style of none leaves that half out, which is how fullDate writes no time and shortTime no
// date.
std::shared_ptr<DateFormatter> withStyles(Style dateStyle, Style timeStyle) {
    auto formatter = std::make_shared<DateFormatter>();
    formatter->setDateStyle(dateStyle);
    formatter->setTimeStyle(timeStyle);
    return formatter;
}

// The patterns passed here quote their Z, so it is plain text and not the formatter's zone; the
// GMT setting is what makes it true. The POSIX locale keeps the user's regional settings from
// altering the fixed fields.
std::shared_ptr<DateFormatter> fixedInGMT(std::string pattern) {
    auto formatter = std::make_shared<DateFormatter>();
    formatter->setLocale(Locale("en_US_POSIX"));
    formatter->setTimeZone(TimeZone::secondsFromGMT(0));
    formatter->setDateFormat(std::move(pattern));
    return formatter;
}

// With minutes as the sole unit, a longer span does not roll over into hours: an hour and a half
// counts as 90 minutes.
std::shared_ptr<DateComponentsFormatter> inMinutes() {
    auto formatter = std::make_shared<DateComponentsFormatter>();
    formatter->setAllowedUnits(Units::minute);
    formatter->setUnitsStyle(Units::UnitsStyle::full);
    formatter->setZeroFormattingBehavior(Units::ZeroFormattingBehavior::pad);
    return formatter;
}

} // namespace

std::shared_ptr<DateFormatter> day() {
    return fromTemplate("EEEE");
}
std::shared_ptr<DateFormatter> month() {
    return fromTemplate("MMMM");
}
std::shared_ptr<DateFormatter> monthDate() {
    return fromTemplate("MMM d");
}
std::shared_ptr<DateFormatter> dateMonthYear() {
    return withStyles(Style::medium, Style::none);
}
std::shared_ptr<DateFormatter> fullDateTime() {
    return withStyles(Style::full, Style::short_);
}
std::shared_ptr<DateFormatter> fullDate() {
    return withStyles(Style::full, Style::none);
}
std::shared_ptr<DateFormatter> fullDateTimeWithSeconds() {
    return withStyles(Style::full, Style::medium);
}
std::shared_ptr<DateFormatter> shortTime() {
    return withStyles(Style::none, Style::short_);
}
std::shared_ptr<DateFormatter> weekdayDateMonth() {
    return fromTemplate("EEEdMMM");
}
// Six E's ask for the short weekday name ("Tu" in English), one step below the "Tue" of EEE, and
// yy for a two-digit year.
std::shared_ptr<DateFormatter> weekdayDateMonthYear() {
    return fromTemplate("EEEEEEdMMMyy");
}
std::shared_ptr<DateFormatter> dateMonth() {
    return fromTemplate("d MMM");
}
std::shared_ptr<DateFormatter> dateLongMonth() {
    return fromTemplate("dMMMM");
}
std::shared_ptr<DateFormatter> weekday() {
    return fromTemplate("EEE");
}
std::shared_ptr<DateFormatter> monthDateYear() {
    return fromTemplate("MMM d, yyyy");
}
std::shared_ptr<DateFormatter> weekdayDate() {
    return fromTemplate("EEE d");
}
// The week number depends on the first weekday and on how many days the first week needs, so one
// date can give different numbers in different locales.
std::shared_ptr<DateFormatter> weekOfYear() {
    return fromTemplate("w");
}
std::shared_ptr<DateFormatter> yearMonth() {
    return fromTemplate("MMM yyyy");
}
// Lowercase yyyy is the calendar year; uppercase YYYY would be the year of the week and differ on
// some days around New Year.
std::shared_ptr<DateFormatter> year() {
    return fromTemplate("yyyy");
}
std::shared_ptr<DateFormatter> dashedYearMonthDate() {
    return fromTemplate("yyyy-MM-dd");
}
std::shared_ptr<DateFormatter> simpleISO8601() {
    return fixedInGMT("yyyyMMdd'T'HHmmss'Z'");
}
std::shared_ptr<DateFormatter> iso8601() {
    return fixedInGMT("yyyy-MM-dd'T'HH:mm:ss'Z'");
}
std::shared_ptr<DateFormatter> relativeFullDate() {
    auto formatter = withStyles(Style::medium, Style::medium);
    formatter->setDoesRelativeDateFormatting(true);
    return formatter;
}

std::shared_ptr<RelativeDateFormatter> relativeDate(bool isShort, bool showsYearOnly) {
    return RelativeDateFormatter::make(isShort, showsYearOnly);
}
std::shared_ptr<RelativeDateFormatter> relativeShortDate() {
    return relativeDate(true, true);
}
// Passes false for isShort, so it differs from relativeShortDate in wording alone: "5 minutes ago"
// where that one writes "5m".
std::shared_ptr<RelativeDateFormatter> relativeCompactDate() {
    return relativeDate(false, true);
}

std::shared_ptr<DateIntervalFormatter> time() {
    auto formatter = std::make_shared<DateIntervalFormatter>();
    formatter->setDateStyle(Style::medium);
    formatter->setTimeStyle(Style::short_);
    return formatter;
}

std::shared_ptr<DateComponentsFormatter> minutes() {
    return inMinutes();
}
std::shared_ptr<DateComponentsFormatter> remainingMinutes() {
    // inMinutes makes a new object on each call, so adding the phrase here leaves the formatters
    // from minutes() as they are.
    auto formatter = inMinutes();
    formatter->setIncludesTimeRemainingPhrase(true);
    return formatter;
}
std::shared_ptr<DateComponentsFormatter> hoursAndMinutes() {
    auto formatter = std::make_shared<DateComponentsFormatter>();
    formatter->setAllowedUnits(Units::hour | Units::minute);
    formatter->setUnitsStyle(Units::UnitsStyle::full);
    formatter->setZeroFormattingBehavior(Units::ZeroFormattingBehavior::dropAll);
    // Works together with the limit of one unit below: 90 minutes is 1 hour 30 minutes, and the
    // limit alone would lose the half hour. Collapsing turns the single hour into minutes first.
    formatter->setCollapsesLargestUnit(true);
    formatter->setMaximumUnitCount(1);
    return formatter;
}
std::shared_ptr<DateComponentsFormatter> durationWithSeconds() {
    auto formatter = std::make_shared<DateComponentsFormatter>();
    formatter->setAllowedUnits(Units::hour | Units::minute | Units::second);
    formatter->setUnitsStyle(Units::UnitsStyle::abbreviated);
    return formatter;
}

std::shared_ptr<NumberFormatter> ordinal() {
    auto formatter = std::make_shared<NumberFormatter>();
    formatter->setNumberStyle(NumberFormatter::Style::ordinal);
    return formatter;
}
std::shared_ptr<NumberFormatter> spellOut() {
    auto formatter = std::make_shared<NumberFormatter>();
    formatter->setNumberStyle(NumberFormatter::Style::spellOut);
    return formatter;
}

} // namespace kolvane::Formatters
