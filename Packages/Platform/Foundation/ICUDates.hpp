#pragma once
// ICU forms of Foundation's date types, for the .cpp files that format and
// compute dates; it includes ICU, so no other header includes it.
#include "Platform/Foundation/Calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>

namespace kolvane::icu_dates {

icu::UnicodeString unicode(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

std::unique_ptr<icu::TimeZone> makeTimeZone(const TimeZone& timeZone);
icu::Locale makeLocale(const Locale& locale);
// A Gregorian calendar of its own for one use: ICU calendars are not safe to
// share between threads. Lenient, with skipped wall times moved to the next
// valid time and repeated ones taking the first. nullptr when ICU fails.
std::unique_ptr<icu::Calendar> makeCalendar(const Calendar& calendar);

inline UDate toUDate(Date date) {
    return date.timeIntervalSince1970() * 1000.0;
}
inline Date fromUDate(UDate milliseconds) {
    return Date(milliseconds / 1000.0);
}

} // namespace kolvane::icu_dates
