#pragma once
#include "KolvaneKit/Extensions/RelativeDateFormatter.hpp"
#include "Platform/Foundation/DateComponentsFormatter.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/DateIntervalFormatter.hpp"
#include "Platform/Foundation/NumberFormatter.hpp"

#include <memory>

// Ready-made formatters. Each call makes a new formatter that the caller owns;
// they write in the process's current locale and time zone unless the caller
// sets others. A template lets the locale order and punctuate the symbols.
namespace kolvane::Formatters {

std::shared_ptr<DateFormatter> day();                     // template "EEEE"
std::shared_ptr<DateFormatter> month();                   // template "MMMM"
std::shared_ptr<DateFormatter> monthDate();               // template "MMM d"
std::shared_ptr<DateFormatter> dateMonthYear();           // date medium
std::shared_ptr<DateFormatter> fullDateTime();            // date full, time short
std::shared_ptr<DateFormatter> fullDate();                // date full
std::shared_ptr<DateFormatter> fullDateTimeWithSeconds(); // date full, time medium
std::shared_ptr<DateFormatter> shortTime();               // time short
std::shared_ptr<DateFormatter> weekdayDateMonth();        // template "EEEdMMM"
std::shared_ptr<DateFormatter> weekdayDateMonthYear();    // template "EEEEEEdMMMyy"
std::shared_ptr<DateFormatter> dateMonth();               // template "d MMM"
std::shared_ptr<DateFormatter> dateLongMonth();           // template "dMMMM"
std::shared_ptr<DateFormatter> weekday();                 // template "EEE"
std::shared_ptr<DateFormatter> monthDateYear();           // template "MMM d, yyyy"
std::shared_ptr<DateFormatter> weekdayDate();             // template "EEE d"
std::shared_ptr<DateFormatter> weekOfYear();              // template "w"
std::shared_ptr<DateFormatter> yearMonth();               // template "MMM yyyy"
std::shared_ptr<DateFormatter> year();                    // template "yyyy"
std::shared_ptr<DateFormatter> dashedYearMonthDate();     // template "yyyy-MM-dd": separators follow the locale
// Fixed "yyyyMMdd'T'HHmmss'Z'" in GMT with the POSIX locale.
std::shared_ptr<DateFormatter> simpleISO8601();
// Fixed "yyyy-MM-dd'T'HH:mm:ss'Z'" in GMT with the POSIX locale.
std::shared_ptr<DateFormatter> iso8601();
// Date medium and time medium, with "Today" and the like for nearby days.
std::shared_ptr<DateFormatter> relativeFullDate();

std::shared_ptr<RelativeDateFormatter> relativeDate(bool isShort, bool showsYearOnly);
std::shared_ptr<RelativeDateFormatter> relativeShortDate();   // short, year only
std::shared_ptr<RelativeDateFormatter> relativeCompactDate(); // long, year only

// Date medium, time short.
std::shared_ptr<DateIntervalFormatter> time();

// "5 minutes".
std::shared_ptr<DateComponentsFormatter> minutes();
// "5 minutes remaining".
std::shared_ptr<DateComponentsFormatter> remainingMinutes();
// The largest of hours and minutes alone ("2 hours"); under two hours in minutes ("90 minutes").
std::shared_ptr<DateComponentsFormatter> hoursAndMinutes();
// "1h 2m 3s".
std::shared_ptr<DateComponentsFormatter> durationWithSeconds();

std::shared_ptr<NumberFormatter> ordinal();
std::shared_ptr<NumberFormatter> spellOut();

} // namespace kolvane::Formatters
