#pragma once
#include "KolvaneKit/Keyboard/Character.hpp"

#include <cstdint>
#include <optional>

namespace kolvane {

// The reverse of the key-code translation for the current layout, built on first
// use and emptied when the layout changes. Guarded by a lock of its own, so a
// layout change on one thread never races a look-up on another.
class KeyCodeMap {
  public:
    static std::optional<std::uint16_t> code(const Character& character);
    // Forgets the map; the next look-up builds it for the layout current then.
    static void reset();

    KeyCodeMap() = delete;
};

} // namespace kolvane
