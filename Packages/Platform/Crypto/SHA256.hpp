#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvane {

// SHA-256 over OpenSSL.
class SHA256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    static Digest hash(const void* data, std::size_t size);
    static Digest hash(std::string_view data) { return hash(data.data(), data.size()); }
    // 64 lower-case hexadecimal characters.
    static std::string hexString(const Digest& digest);
};

} // namespace kolvane
