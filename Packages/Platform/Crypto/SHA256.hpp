#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvane {

// SHA-256 over GLib.
class SHA256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    static Digest hash(const void* data, std::size_t size);
    static Digest hash(std::string_view data) { return hash(data.data(), data.size()); }
    // Whether the digests are the same, in a time that does not depend on their bytes.
    static bool equal(const Digest& a, const Digest& b);
    // 64 lower-case hexadecimal characters.
    static std::string hexString(const Digest& digest);
};

} // namespace kolvane
