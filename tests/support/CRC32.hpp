/*
 * Computes a checksum one byte at a time through a 256-entry table, built on the first call and
 * shared by later ones.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kolvane::test {

// The CRC-32 of zip archives and PNG chunks (polynomial 0xEDB88320).
inline std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? 0xEDB88320U ^ (value >> 1) : value >> 1;
            values[index] = value;
        }
        return values;
    }();
    // Starts with all bits set and inverts again at the end, so empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFU;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

} // namespace kolvane::test
