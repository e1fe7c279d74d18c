#pragma once
#include "Platform/Foundation/Locale.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace kolvane {

// Writes a time interval as a duration in chosen units ("1 hour, 5 minutes",
// "1h 5m 3s"). The interval is split from the largest allowed unit down; the
// smallest allowed unit takes what is left, rounded down. Without a locale of
// its own it uses the process's current one. Safe to use from several threads.
class DateComponentsFormatter {
  public:
    // Bits of the allowed units.
    enum Unit : unsigned { day = 1, hour = 2, minute = 4, second = 8 };
    // full: "5 minutes"; abbreviated: "5m"; short: "5 min".
    enum class UnitsStyle { full, abbreviated, short_ };
    // Which units with the value zero are written: the default drops them all
    // (as dropAll does); pad keeps every allowed unit. When every unit is zero,
    // the smallest allowed one is written.
    enum class ZeroFormattingBehavior { default_, dropAll, pad };

    void setLocale(std::optional<Locale> locale);
    void setAllowedUnits(unsigned units);
    void setUnitsStyle(UnitsStyle style);
    void setZeroFormattingBehavior(ZeroFormattingBehavior behavior);
    // When the largest unit written would be 1, it is written in the next unit
    // instead ("90 minutes", not "1 hour, 30 minutes").
    void setCollapsesLargestUnit(bool collapses);
    // At most this many units, from the largest; 0 for no limit. Smaller units are dropped.
    void setMaximumUnitCount(int count);
    // Adds " remaining" after the duration.
    void setIncludesTimeRemainingPhrase(bool includes);

    // Absent for an interval that is not finite, or with no allowed unit.
    std::optional<std::string> string(double timeInterval) const;

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::optional<Locale> locale_;
    unsigned allowedUnits_ = hour | minute | second;
    UnitsStyle unitsStyle_ = UnitsStyle::full;
    ZeroFormattingBehavior zeroFormattingBehavior_ = ZeroFormattingBehavior::default_;
    bool collapsesLargestUnit_ = false;
    int maximumUnitCount_ = 0;
    bool includesTimeRemainingPhrase_ = false;
};

} // namespace kolvane
