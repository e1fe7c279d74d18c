/*
 * Appends CBOR items to a byte buffer, with multi-byte values written highest byte first. Integers
 * become a head alone, while doubles have a fixed nine-byte form.
 */
#include "Platform/Foundation/CBORWriting.hpp"

#include <cstring>

namespace kolvane::cbor {

std::size_t headSize(std::uint64_t argument) {
    if (argument < 24) return 1;
    return argument <= 0xff ? 2 : argument <= 0xffff ? 3 : argument <= 0xffffffff ? 5 : 9;
}

void appendHead(Bytes& out, Major major, std::uint64_t argument) {
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out.push_back(initial | static_cast<std::uint8_t>(argument));
        return;
    }
    // The low five bits of the first byte hold a small argument itself, or 24 to 27 to announce 1,
    // 2, 4 or 8 bytes after it. Unsigned 500 needs two, giving 19 01 F4.
    const int bytes = static_cast<int>(headSize(argument)) - 1;
    out.push_back(initial | static_cast<std::uint8_t>(bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27));
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(argument >> shift));
}

void appendInteger(Bytes& out, std::int64_t integer) {
    if (integer >= 0)
        appendHead(out, kUnsigned, static_cast<std::uint64_t>(integer));
    else
        appendHead(out, kNegative, ~static_cast<std::uint64_t>(integer));
}

void appendDouble(Bytes& out, double number) {
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    out.push_back(0xfb);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void appendNumber(Bytes& out, double number) {
    const Value value = Value::fromNumber(number);
    if (const auto integer = value.asInteger(); integer && value.isInteger())
        appendInteger(out, *integer);
    else
        appendDouble(out, number);
}

} // namespace kolvane::cbor
