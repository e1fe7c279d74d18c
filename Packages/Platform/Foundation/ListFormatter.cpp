/*
 * Joins strings into one list text by way of ICU: each item becomes a UnicodeString, ICU's list
 * patterns join them, and the result returns as UTF-8.
 */
#include "Platform/Foundation/ListFormatter.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <unicode/listformatter.h>

namespace kolvane {

std::optional<std::string> ListFormatter::string(const std::vector<std::string>& items) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(
        icu::ListFormatter::createInstance(icu_dates::makeLocale(locale_), status));
    if (U_FAILURE(status) || !format) return std::nullopt;
    std::vector<icu::UnicodeString> texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.push_back(icu_dates::unicode(item));
    icu::UnicodeString joined;
    // The status carried over from creation can only be a success or a warning here.
    format->format(texts.data(), static_cast<std::int32_t>(texts.size()), joined, status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_dates::utf8(joined);
}

} // namespace kolvane
