/*
 * Converts strings, time zones, locales and calendars into their ICU counterparts, with
 * makeCalendar() combining the other conversions.
 */
#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/gregocal.h>

namespace kolvane::icu_dates {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::unique_ptr<icu::TimeZone> makeTimeZone(const TimeZone& timeZone) {
    // ICU answers an unknown identifier with a zone that behaves as GMT, not with an error.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(unicode(timeZone.identifier())));
}

icu::Locale makeLocale(const Locale& locale) {
    return icu::Locale::createCanonical(locale.identifier().c_str());
}

std::unique_ptr<icu::Calendar> makeCalendar(const Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, hence the release().
    auto made = std::make_unique<icu::GregorianCalendar>(makeTimeZone(calendar.timeZone()).release(),
                                                         makeLocale(calendar.locale()), status);
    if (U_FAILURE(status)) return nullptr;
    // The number is passed on unchanged, so it must follow ICU's count, Sunday 1 to Saturday 7.
    made->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(calendar.firstWeekday()));
    // With a gap from 02:00 to 03:00, 02:30 becomes 03:00.
    made->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    made->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return made;
}

} // namespace kolvane::icu_dates
