#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kolvane {

// SHA-256 of all the bytes as 64 lower-case hexadecimal characters. Empty data has a digest too.
std::string sha256(std::span<const std::uint8_t> data);

} // namespace kolvane
