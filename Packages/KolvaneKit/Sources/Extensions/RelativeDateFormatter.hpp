#pragma once
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/DateFormatter.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Writes how long ago a date was: "Just now", "30 seconds ago", "5 minutes
// ago", "2 hours ago" within today, "1 day ago" for yesterday, then the weekday
// and day within this week, the month and day, or for another year at least 90
// days away the month and year (the year alone with showsYearOnly). The short
// form writes "now", "5m", "2h" and "1d". Counts are rounded down: 61 seconds
// ago is 1 minute ago. A later date today is never called past: its long form
// reads "in 30 seconds", "in 5 minutes", "in 2 hours". Text never reads back
// into a date. Made only through Formatters::relativeDate and its two presets.
class RelativeDateFormatter final : public DateFormatter {
    struct Passkey {};

  public:
    static std::shared_ptr<RelativeDateFormatter> make(bool isShort, bool showsYearOnly) {
        return std::make_shared<RelativeDateFormatter>(Passkey{}, isShort, showsYearOnly);
    }
    RelativeDateFormatter(Passkey, bool isShort, bool showsYearOnly)
        : isShort_(isShort), showsYearOnly_(showsYearOnly) {}

    bool isShort() const { return isShort_; }
    bool showsYearOnly() const { return showsYearOnly_; }

    // The text of the date as seen at now: in the calendar when one is given, else
    // in the formatter's time zone and locale (the process's current ones unless set).
    std::string string(Date date, Date now, const std::optional<Calendar>& calendar = std::nullopt) const;

    std::string string(Date date) const override { return string(date, Date::now()); }
    std::optional<Date> date(std::string_view) const override { return std::nullopt; }

  private:
    bool isShort_;
    bool showsYearOnly_;
};

} // namespace kolvane
