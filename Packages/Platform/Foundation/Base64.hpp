#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// Standard Base64 (RFC 4648 alphabet, with "=" padding), the form JSON gives to bytes.
std::string base64Encoded(const std::uint8_t* data, std::size_t size);
inline std::string base64Encoded(const std::vector<std::uint8_t>& data) {
    return base64Encoded(data.data(), data.size());
}
inline std::string base64Encoded(std::string_view text) {
    return base64Encoded(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// Absent unless the text is padded Base64 made only of the alphabet (no white space).
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);

} // namespace kolvane
