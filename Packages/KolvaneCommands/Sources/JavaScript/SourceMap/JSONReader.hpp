#pragma once
#include "Platform/Foundation/Value.hpp"

#include <string_view>

namespace kolvane {

// A strict JSON reader for large documents such as source maps, several times
// faster than the general one on long texts: same grammar (RFC 8259, valid UTF-8
// only, at most 256 levels), same values (integral numbers within ±2^53 are
// integers, the last of repeated keys wins). A malformed text fails with a
// corrupted-data DecodingError naming the byte offset.
class JSONReader {
  public:
    static Expected<Value> read(std::string_view text);
};

} // namespace kolvane
