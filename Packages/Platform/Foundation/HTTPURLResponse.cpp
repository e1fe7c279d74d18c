/*
 * Looks up header fields by name and parses the length, media type and charset out of them. The
 * parsers all go through value(), which returns a copy, and their views point into that copy, so
 * it must stay alive while they work. Absent or unusable fields give -1 or nothing, not an error.
 */
#include "Platform/Foundation/HTTPURLResponse.hpp"

#include "Platform/Foundation/HTTPHeaderField.hpp"

#include <charconv>

namespace kolvane {

std::optional<std::string> HTTPURLResponse::value(std::string_view forHTTPHeaderField) const {
    // If a name occurs twice in the list, the first one wins.
    for (const auto& [name, value] : headerFields)
        if (isSameHTTPHeaderName(name, forHTTPHeaderField)) return value;
    return std::nullopt;
}

std::int64_t HTTPURLResponse::expectedContentLength() const {
    auto field = value("Content-Length");
    if (!field) return -1;
    auto text = trimmingHTTPWhitespace(*field);
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text must be one number that fits: "12, 12" stops at the comma and gives -1, as do
    // "12x" and "-5".
    if (error != std::errc() || end != text.data() + text.size() || length < 0) return -1;
    return length;
}

std::optional<std::string> HTTPURLResponse::mimeType() const {
    auto field = value("Content-Type");
    if (!field) return std::nullopt;
    auto type = trimmingHTTPWhitespace(std::string_view(*field).substr(0, field->find(';')));
    if (type.empty()) return std::nullopt;
    return asciiLowercased(type);
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const {
    auto field = value("Content-Type");
    if (!field) return std::nullopt;
    std::string_view rest(*field);
    // Each pass drops everything up to the next semicolon, so the media type is skipped first. For
    // "text/html; a=b; charset=UTF-8" the first pass sees "a=b" and moves on, the second yields
    // "utf-8".
    for (auto semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
        rest.remove_prefix(semicolon + 1);
        auto parameter = trimmingHTTPWhitespace(rest.substr(0, rest.find(';')));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !isSameHTTPHeaderName(trimmingHTTPWhitespace(parameter.substr(0, equals)), "charset"))
            continue;
        auto charset = trimmingHTTPWhitespace(parameter.substr(equals + 1));
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        if (charset.empty()) return std::nullopt;
        return asciiLowercased(charset);
    }
    return std::nullopt;
}

} // namespace kolvane
