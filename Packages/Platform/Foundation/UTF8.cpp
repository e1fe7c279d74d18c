/*
 * Checks UTF-8 in one pass, skipping ASCII eight bytes at a time and decoding each longer sequence
 * to its code point to test its range.
 */
#include "Platform/Foundation/UTF8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kolvane {

bool isValidUTF8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        // Scripts are mostly ASCII: eight bytes at a time while no byte has its high bit set.
        while (index + sizeof(std::uint64_t) <= text.size()) {
            std::uint64_t word;
            // memcpy reads the word without requiring the text to be aligned.
            std::memcpy(&word, text.data() + index, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            index += sizeof word;
        }
        if (index == text.size()) break;
        auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length;
        std::uint32_t codePoint;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            codePoint = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            codePoint = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            // A continuation byte in lead position, or a byte from 0xF8 up.
            return false;
        }
        // The sequence is cut off by the end of the text.
        if (index + length > text.size()) return false;
        for (std::size_t offset = 1; offset < length; ++offset) {
            auto continuation = static_cast<unsigned char>(text[index + offset]);
            if ((continuation & 0xc0) != 0x80) return false;
            // Each byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 0xE9.
            codePoint = (codePoint << 6) | (continuation & 0x3f);
        }
        // Overlong means a shorter form exists: C0 80 decodes to 0, which fits in one byte.
        bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                        (length == 4 && codePoint < 0x10000);
        if (overlong || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return false;
        index += length;
    }
    return true;
}

} // namespace kolvane
