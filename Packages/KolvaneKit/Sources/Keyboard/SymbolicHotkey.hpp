#pragma once
#include "KolvaneKit/Helpers/Result.hpp"

#include <cstdint>

namespace kolvane {

// One of the desktop's own keyboard shortcuts, by number; its state lives with
// the desktop (SymbolicHotKeyBackend), not in the value.
struct SymbolicHotkey {
    std::uint32_t identifier = 0;

    static const SymbolicHotkey commandTab;
    static const SymbolicHotkey commandShiftTab;
    static const SymbolicHotkey spotlight;
    static const SymbolicHotkey spaceLeft;
    static const SymbolicHotkey spaceRight;

    bool isEnabled() const;
    // Fail with "Cannot enable symbolic hotkey" and "Cannot disable symbolic hotkey".
    Result<void> enable() const;
    Result<void> disable() const;
    Result<void> toggle() const;
    // Posts the hot key's own keystroke at the HID tap, enabling it for the
    // moment when it is disabled (it is disabled again 0.02 s later on the main
    // queue). A hot key whose value cannot be read is logged and skipped; fails
    // with "Cannot post key event" when the keystroke cannot be made.
    Result<void> perform() const;

    bool operator==(const SymbolicHotkey&) const = default;
};

} // namespace kolvane
