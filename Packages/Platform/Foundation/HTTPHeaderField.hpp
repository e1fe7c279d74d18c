#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// Texts of HTTP header fields: names compare without regard to ASCII case, and
// values are read without the spaces and tabs around them.
bool isSameHTTPHeaderName(std::string_view a, std::string_view b);
std::string_view trimmingHTTPWhitespace(std::string_view text);
std::string asciiLowercased(std::string_view text);

} // namespace kolvane
