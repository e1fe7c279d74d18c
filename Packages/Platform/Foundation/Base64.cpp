/*
 * Turns bytes into padded Base64 text and back. Both directions go through a 24-bit group that
 * holds three bytes or four 6-bit values, and both take their characters from the one alphabet, so
 * they stay inverse to each other. Decoding gives either all the bytes or nothing.
 */
#include "Platform/Foundation/Base64.hpp"

#include <array>

namespace kolvane {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet keep -1, "=" included, which is how the decoder tells a stray
// character from a value. "A" maps to 0 and "/" to 63.
constexpr std::array<std::int8_t, 256> makeDecodingTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (std::size_t index = 0; index < kAlphabet.size(); ++index)
        table[static_cast<unsigned char>(kAlphabet[index])] = static_cast<std::int8_t>(index);
    return table;
}

constexpr auto kDecodingTable = makeDecodingTable();

} // namespace

std::string base64Encoded(const std::uint8_t* data, std::size_t size) {
    std::string text;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((size + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= size; index += 3) {
        std::uint32_t group = (data[index] << 16) | (data[index + 1] << 8) | data[index + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One byte left over fills two characters and two fill three; the missing low bits are zero.
    // The single byte 0x4D gives the values 19 and 16, so "TQ==".
    if (std::size_t rest = size - index; rest > 0) {
        std::uint32_t group = data[index] << 16;
        if (rest == 2) group |= data[index + 1] << 8;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so looking at the last but one
    // stays in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        bool last = index + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t offset = 0; offset < 4; ++offset) {
            char character = text[index + offset];
            std::int8_t sextet = 0;
            if (last && offset >= 4 - padding) {
                if (character != '=') return std::nullopt;
            } else {
                sextet = kDecodingTable[static_cast<unsigned char>(character)];
                if (sextet < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(sextet);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // Padding shortens the last group only: "TQ==" gives one byte, and a single "=" gives two.
        if (!last || padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!last || padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

} // namespace kolvane
