#include "Platform/Foundation/HTTPURLResponse.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kolvane {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

std::optional<std::string> HTTPURLResponse::value(std::string_view forHTTPHeaderField) const {
    for (const auto& [name, value] : headerFields)
        if (sameName(name, forHTTPHeaderField)) return value;
    return std::nullopt;
}

std::int64_t HTTPURLResponse::expectedContentLength() const {
    auto field = value("Content-Length");
    if (!field) return -1;
    auto text = trimmed(*field);
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size() || length < 0) return -1;
    return length;
}

std::optional<std::string> HTTPURLResponse::mimeType() const {
    auto field = value("Content-Type");
    if (!field) return std::nullopt;
    auto type = trimmed(std::string_view(*field).substr(0, field->find(';')));
    if (type.empty()) return std::nullopt;
    return lowercased(type);
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const {
    auto field = value("Content-Type");
    if (!field) return std::nullopt;
    std::string_view rest(*field);
    for (auto semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
        rest.remove_prefix(semicolon + 1);
        auto parameter = trimmed(rest.substr(0, rest.find(';')));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos || !sameName(trimmed(parameter.substr(0, equals)), "charset")) continue;
        auto charset = trimmed(parameter.substr(equals + 1));
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        if (charset.empty()) return std::nullopt;
        return lowercased(charset);
    }
    return std::nullopt;
}

} // namespace kolvane
