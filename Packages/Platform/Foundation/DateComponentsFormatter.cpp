/*
 * Splits the size of an interval into the allowed units, adjusts that list and has ICU join it
 * into one localized text. The steps in string() depend on their order: split, collapse, drop
 * zeros, cut to the maximum count, then add the sign, each working on the list that the step
 * before left. The setters and string() take the same lock, so one call sees one set of settings
 * from start to end. When ICU reports a failure, the result is absent rather than partial.
 */
#include "Platform/Foundation/DateComponentsFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kolvane {

namespace {

// Ties an allowed-unit bit to its length and to the ICU function that makes the matching unit.
// Each call of make gives a new object that the caller must hand on or delete.
struct UnitInfo {
    DateComponentsFormatter::Unit unit;
    double seconds;
    icu::MeasureUnit* (*make)(UErrorCode&);
};

// Must stay ordered from largest to smallest: string() splits in this order and takes the last
// allowed entry as the smallest unit.
constexpr std::array kUnits = {
    UnitInfo{DateComponentsFormatter::day, 86'400, icu::MeasureUnit::createDay},
    UnitInfo{DateComponentsFormatter::hour, 3'600, icu::MeasureUnit::createHour},
    UnitInfo{DateComponentsFormatter::minute, 60, icu::MeasureUnit::createMinute},
    UnitInfo{DateComponentsFormatter::second, 1, icu::MeasureUnit::createSecond},
};

UMeasureFormatWidth widthOf(DateComponentsFormatter::UnitsStyle style) {
    switch (style) {
    case DateComponentsFormatter::UnitsStyle::full:
        return UMEASFMT_WIDTH_WIDE;
    case DateComponentsFormatter::UnitsStyle::abbreviated:
        return UMEASFMT_WIDTH_NARROW;
    case DateComponentsFormatter::UnitsStyle::short_:
        return UMEASFMT_WIDTH_SHORT;
    }
    // Reached only by a value outside the enumerators, which is then written as full.
    return UMEASFMT_WIDTH_WIDE;
}

struct Amount {
    const UnitInfo* unit;
    double value;
};

} // namespace

void DateComponentsFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}
void DateComponentsFormatter::setAllowedUnits(unsigned units) {
    std::lock_guard lock(mutex_);
    allowedUnits_ = units;
}
void DateComponentsFormatter::setUnitsStyle(UnitsStyle style) {
    std::lock_guard lock(mutex_);
    unitsStyle_ = style;
}
void DateComponentsFormatter::setZeroFormattingBehavior(ZeroFormattingBehavior behavior) {
    std::lock_guard lock(mutex_);
    zeroFormattingBehavior_ = behavior;
}
void DateComponentsFormatter::setCollapsesLargestUnit(bool collapses) {
    std::lock_guard lock(mutex_);
    collapsesLargestUnit_ = collapses;
}
void DateComponentsFormatter::setMaximumUnitCount(int count) {
    std::lock_guard lock(mutex_);
    maximumUnitCount_ = count;
}
void DateComponentsFormatter::setIncludesTimeRemainingPhrase(bool includes) {
    std::lock_guard lock(mutex_);
    includesTimeRemainingPhrase_ = includes;
}

std::optional<std::string> DateComponentsFormatter::string(double timeInterval) const {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(timeInterval)) return std::nullopt;

    std::vector<Amount> amounts;
    for (const auto& unit : kUnits)
        if (allowedUnits_ & unit.unit) amounts.push_back({&unit, 0});
    // The code below reads amounts.back() and amounts.front(), so the list must not be empty from
    // here on.
    if (amounts.empty()) return std::nullopt;

    // Split the magnitude from the largest unit down; the sign goes on the first unit written.
    auto remaining = std::floor(std::abs(timeInterval) / amounts.back().unit->seconds) * amounts.back().unit->seconds;
    // With hours, minutes and seconds, 3725.9 has been cut to 3725; it gives 1 hour and leaves
    // 125, then 2 minutes and leaves 5, then 5 seconds.
    for (auto& amount : amounts) {
        amount.value = std::floor(remaining / amount.unit->seconds);
        remaining -= amount.value * amount.unit->seconds;
    }
    if (collapsesLargestUnit_) {
        auto largest = std::find_if(amounts.begin(), amounts.end(), [](const Amount& a) { return a.value != 0; });
        // 5400 seconds split as 1 hour, 30 minutes becomes 0 hours, 90 minutes. A 1 in the
        // smallest allowed unit stays, as there is no smaller unit to take it.
        if (largest != amounts.end() && largest->value == 1 && largest + 1 != amounts.end()) {
            (largest + 1)->value += largest->unit->seconds / (largest + 1)->unit->seconds;
            largest->value = 0;
        }
    }
    if (zeroFormattingBehavior_ != ZeroFormattingBehavior::pad) {
        // This also removes the unit that collapsing has just set to zero.
        std::erase_if(amounts, [](const Amount& a) { return a.value == 0; });
        if (amounts.empty()) {
            // Each match replaces the one before, so the smallest allowed unit remains.
            for (const auto& unit : kUnits)
                if (allowedUnits_ & unit.unit) amounts = {{&unit, 0}};
        }
    }
    // Zeros dropped above do not count towards the limit: 1 hour, 0 minutes, 5 seconds with a
    // limit of 2 keeps the hour and the seconds.
    if (maximumUnitCount_ > 0 && amounts.size() > static_cast<std::size_t>(maximumUnitCount_))
        amounts.resize(static_cast<std::size_t>(maximumUnitCount_));
    // Only the first unit is negated, so -90 becomes -1 minute, 30 seconds. The zero check keeps a
    // negative zero from reaching ICU.
    if (timeInterval < 0 && amounts.front().value != 0) amounts.front().value = -amounts.front().value;

    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icu_dates::makeLocale(locale_.value_or(Locale::current())), widthOf(unitsStyle_), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::vector<icu::Measure> measures;
    measures.reserve(amounts.size());
    for (const auto& amount : amounts) {
        // The measure adopts the unit that make returns, so it is not deleted here.
        measures.emplace_back(icu::Formattable(amount.value), amount.unit->make(status), status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<std::int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto result = icu_dates::utf8(text);
    // ICU has no phrase for time remaining; this English text stands for it.
    if (includesTimeRemainingPhrase_) result += " remaining";
    return result;
}

} // namespace kolvane
