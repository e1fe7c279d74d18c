#pragma once
#include "Platform/Foundation/Value.hpp"

#include <cstddef>
#include <optional>

namespace kolvane {

// Reads the engine's JSON text of plain data (what JSON.stringify writes: no
// white space, every text in double quotes) in one pass, writing each list or
// map inside the outermost one straight as the CBOR that Value::toCBOR would
// write of it (keys in byte order, numbers as Value::fromNumber makes them),
// carried as Value::fromEncoded: a large view tree reaches the wire without a
// tree of values made, encoded and freed in between.
//
// The value reads as the conversion of the same data reads it: texts become
// UTF-8 with a lone surrogate (escaped in the text) as U+FFFD, lists and maps
// beyond JSValue's conversion limits (depth, length) are refused. Absent when
// the text is not one that JSON.stringify writes (a repeated key too), or goes
// beyond those limits: the caller then converts the value itself.
class JSONTextTranscoder {
  public:
    static std::optional<Value> transcode(const char16_t* units, std::size_t length);
};

} // namespace kolvane
