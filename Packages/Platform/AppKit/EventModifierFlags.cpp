/*
 * Translates modifier flags to and from Carbon's bits by walking one table in both directions, so
 * a pair added there reaches both functions.
 */
#include "Platform/AppKit/EventModifierFlags.hpp"

#include <array>
#include <utility>

namespace kolvane {

namespace {

constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 4> kCarbonBits = {{
    {EventModifierFlags::kCommand, 0x100},
    {EventModifierFlags::kShift, 0x200},
    {EventModifierFlags::kOption, 0x800},
    {EventModifierFlags::kControl, 0x1000},
}};

} // namespace

std::uint32_t EventModifierFlags::carbonFlags() const {
    std::uint32_t carbon = 0;
    for (const auto& [flag, bit] : kCarbonBits)
        if (rawValue & flag) carbon |= bit;
    return carbon;
}

// Command with Shift, 0x300, becomes a rawValue of 0x120000; no bits in common with the table
// gives empty flags.
EventModifierFlags EventModifierFlags::fromCarbonFlags(std::uint32_t carbonFlags) {
    EventModifierFlags flags;
    for (const auto& [flag, bit] : kCarbonBits)
        if (carbonFlags & bit) flags.rawValue |= flag;
    return flags;
}

} // namespace kolvane
