#pragma once
#include <cstdint>
#include <optional>

namespace kolvane {

// The Linux input layer's key number (linux/input-event-codes.h) of each
// virtual key code: the positions of the keys on an ANSI keyboard, plus the ISO
// and JIS extra keys. Codes of keys that a PC keyboard lacks have none.
class EvdevKeyCodes {
  public:
    static std::optional<std::uint32_t> fromVirtualKeyCode(std::uint16_t virtualKeyCode);
    // The lowest virtual key code of the evdev key.
    static std::optional<std::uint16_t> toVirtualKeyCode(std::uint32_t evdevCode);

    EvdevKeyCodes() = delete;
};

} // namespace kolvane
