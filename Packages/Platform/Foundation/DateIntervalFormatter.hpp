#pragma once
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/DateFormatter.hpp"
#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace kolvane {

// Writes the span between two dates ("Dec 16, 2020, 9:30 – 11:00 AM") with date
// and time styles, leaving out what the two ends share. Without a locale or
// time zone of its own it uses the process's current ones. Safe to use from
// several threads: a lock guards it.
class DateIntervalFormatter {
  public:
    using Style = DateFormatter::Style;

    void setLocale(std::optional<Locale> locale);
    void setTimeZone(std::optional<TimeZone> timeZone);
    void setDateStyle(Style style);
    void setTimeStyle(Style style);

    // Empty text with both styles none.
    std::string string(Date from, Date to) const;

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::optional<Locale> locale_;
    std::optional<TimeZone> timeZone_;
    Style dateStyle_ = Style::none;
    Style timeStyle_ = Style::none;
};

} // namespace kolvane
