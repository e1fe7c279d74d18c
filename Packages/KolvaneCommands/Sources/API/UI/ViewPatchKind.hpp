/*
 * Represents a set of patch operations in one byte, one bit for each operation. A single operation
 * and a set share this type, so the set functions take either, and all but insert and remove leave
 * the object unchanged.
 */
#pragma once
#include <cstdint>
#include <initializer_list>

namespace kolvane {

// A set of patch operation kinds as a bit mask.
struct ViewPatchKind {
    std::uint8_t rawValue = 0;

    constexpr ViewPatchKind() = default;
    constexpr explicit ViewPatchKind(std::uint8_t raw) : rawValue(raw) {}
    // Joins the bits of all listed kinds: add and replace give 0x01 | 0x04 = 0x05.
    constexpr ViewPatchKind(std::initializer_list<ViewPatchKind> kinds) {
        for (auto kind : kinds)
            rawValue |= kind.rawValue;
    }

    static constexpr ViewPatchKind add() { return ViewPatchKind(0x01); }
    static constexpr ViewPatchKind remove() { return ViewPatchKind(0x02); }
    static constexpr ViewPatchKind replace() { return ViewPatchKind(0x04); }
    static constexpr ViewPatchKind move() { return ViewPatchKind(0x08); }
    static constexpr ViewPatchKind copy() { return ViewPatchKind(0x10); }
    // Holds the five bits above; a new kind needs its bit added here too.
    static constexpr ViewPatchKind any() { return ViewPatchKind(0x1F); }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when no bit of `other` is missing here: 0x05 contains 0x04 but not 0x06. Each set
    // contains the empty one.
    constexpr bool contains(ViewPatchKind other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(ViewPatchKind of) const { return of.contains(*this); }
    constexpr bool isSuperset(ViewPatchKind of) const { return contains(of); }
    constexpr ViewPatchKind unionWith(ViewPatchKind other) const { return ViewPatchKind(rawValue | other.rawValue); }
    constexpr ViewPatchKind intersection(ViewPatchKind other) const { return ViewPatchKind(rawValue & other.rawValue); }
    constexpr void insert(ViewPatchKind other) { rawValue |= other.rawValue; }
    // The complement is computed as an int, so it is cast back to a byte before masking.
    constexpr void remove(ViewPatchKind other) { rawValue &= static_cast<std::uint8_t>(~other.rawValue); }

    constexpr bool operator==(const ViewPatchKind&) const = default;
};

} // namespace kolvane
