/*
 * Compares, trims and lower-cases header text one byte at a time, going through unsigned char
 * because tolower is undefined for negative values.
 */
#include "Platform/Foundation/HTTPHeaderField.hpp"

#include <algorithm>
#include <cctype>

namespace kolvane {

bool isSameHTTPHeaderName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmingHTTPWhitespace(std::string_view text) {
    // Line ends too: header lines arrive with theirs.
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    // Text of nothing but whitespace returns here, so the search from the end below must find a
    // character. The result is a view into the caller's text.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

} // namespace kolvane
