/*
 * Splits on the remainder of a division by one: zero takes the fixed format, while infinity and
 * NaN leave a NaN remainder and go to to_chars.
 */
#include "KolvaneKit/Extensions/Float+Pretty.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace kolvane {

std::string pretty(float value) {
    if (std::fmod(value, 1.0f) == 0) return fmt::format("{:.0f}", value);
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, error == std::errc() ? end : buffer);
}

} // namespace kolvane
