#pragma once
#include "Platform/Foundation/Value.hpp"

#include <cstddef>
#include <cstdint>

namespace kolvane::cbor {

// The pieces of CBOR as Value::toCBOR writes them, for writers that make the
// same bytes without a Value (see JSONTextTranscoder).
enum Major : std::uint8_t { kUnsigned = 0, kNegative = 1, kByteString = 2, kText = 3, kList = 4, kMap = 5, kTag = 6 };

// A head in its shortest form: the major type and its argument.
void appendHead(Bytes& out, Major major, std::uint64_t argument);
// How many bytes appendHead writes for the argument.
std::size_t headSize(std::uint64_t argument);
void appendInteger(Bytes& out, std::int64_t integer);
// Always a 64-bit float, so that a double keeps its kind.
void appendDouble(Bytes& out, double number);
// A JavaScript number, as Value::fromNumber makes it.
void appendNumber(Bytes& out, double number);

} // namespace kolvane::cbor
