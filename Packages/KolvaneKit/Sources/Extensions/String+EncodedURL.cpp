// Kept apart from the other text additions: only this one needs the URL parser.
#include "KolvaneKit/Extensions/String+Additions.hpp"

namespace kolvane {

std::optional<URL> encodedURL(std::string_view text) {
    // The URL-query-allowed set: ASCII letters and digits and these marks.
    static constexpr std::string_view kAllowedMarks = "!$&'()*+,-./:;=?@_~";
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kAllowedMarks.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    if (encoded.empty()) return std::nullopt;
    return URL::parse(encoded);
}

} // namespace kolvane
