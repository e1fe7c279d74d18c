#include "KolvaneKit/Extensions/JSONDateCoding.hpp"

#include "KolvaneKit/Helpers/KolvaneError.hpp"

namespace kolvane {

const ISO8601DateFormatter& ISO8601WithFractionalSeconds::iso8601Formatter() {
    static const ISO8601DateFormatter formatter(true);
    return formatter;
}

Value ISO8601WithFractionalSeconds::encode(Date date) {
    return Value(iso8601Formatter().string(date));
}

Expected<Date> ISO8601WithFractionalSeconds::decode(const ValueReader& reader) {
    auto text = reader.text();
    if (!text) return std::unexpected(text.error());
    if (auto date = iso8601Formatter().date(*text)) return *date;
    return std::unexpected(std::make_shared<KolvaneError>("Invalid date format: " + *text));
}

} // namespace kolvane
