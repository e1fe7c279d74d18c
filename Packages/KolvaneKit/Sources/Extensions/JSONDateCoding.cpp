/*
 * Converts dates to and from JSON text through one shared formatter, turning its empty answers
 * into errors. A reader's own error is passed on unchanged.
 */
#include "KolvaneKit/Extensions/JSONDateCoding.hpp"

#include "KolvaneKit/Helpers/KolvaneError.hpp"

#include <cmath>
#include <fmt/format.h>

namespace kolvane {

const ISO8601DateFormatter& ISO8601WithFractionalSeconds::iso8601Formatter() {
    // A local static is initialized once even when threads race; true turns on the fractional
    // seconds.
    static const ISO8601DateFormatter formatter(true);
    return formatter;
}

Expected<Value> ISO8601WithFractionalSeconds::encode(Date date) {
    if (auto text = iso8601Formatter().string(date)) return Value(std::move(*text));
    // Reached only once the formatter has refused the date. The finite check comes first so that
    // the range message never prints an infinity or NaN.
    const auto interval = date.timeIntervalSince1970();
    if (!std::isfinite(interval))
        return std::unexpected(std::make_shared<KolvaneError>("Cannot encode date: its time is not a finite number"));
    return std::unexpected(std::make_shared<KolvaneError>(
        fmt::format("Cannot encode date: {} seconds since 1970 lies outside the years 0000 to 9999", interval)));
}

Expected<Date> ISO8601WithFractionalSeconds::decode(const ValueReader& reader) {
    auto text = reader.text();
    if (!text) return std::unexpected(text.error());
    if (auto date = iso8601Formatter().date(*text)) return *date;
    return std::unexpected(std::make_shared<KolvaneError>("Invalid date format: " + *text));
}

} // namespace kolvane
