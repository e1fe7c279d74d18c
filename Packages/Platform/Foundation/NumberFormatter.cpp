/*
 * Formats a number through an ICU formatter made afresh on each call from the stored locale and
 * style. The setters and the formatting share one lock, so both settings hold still until a call
 * is done.
 */
#include "Platform/Foundation/NumberFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/numfmt.h>
#include <unicode/rbnf.h>

namespace kolvane {

void NumberFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

void NumberFormatter::setNumberStyle(Style style) {
    std::lock_guard lock(mutex_);
    style_ = style;
}

std::optional<std::string> NumberFormatter::string(double number) const {
    std::lock_guard lock(mutex_);
    // Without a stored locale, the environment is read again at each call.
    auto locale = icu_dates::makeLocale(locale_.value_or(Locale::current()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format;
    switch (style_) {
    case Style::decimal:
        format.reset(icu::NumberFormat::createInstance(locale, status));
        break;
    case Style::ordinal:
        format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_ORDINAL, locale, status);
        break;
    case Style::spellOut:
        format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
        break;
    }
    // A rule-based formatter object exists even when its rules failed to load, so the status
    // decides.
    if (U_FAILURE(status) || !format) return std::nullopt;
    icu::UnicodeString text;
    format->format(number, text);
    return icu_dates::utf8(text);
}

} // namespace kolvane
