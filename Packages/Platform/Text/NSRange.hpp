#pragma once
#include <cstddef>

namespace kolvane {

// A range of a text or a list: where it starts and how many units it spans.
// What a unit is (byte, UTF-16 code unit, character) is said where a range is made.
struct NSRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    bool operator==(const NSRange&) const = default;
};

} // namespace kolvane
