#pragma once
#include "Platform/AppKit/EventModifierFlags.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace kolvane {

// Where a synthetic keystroke enters the event stream.
enum class EventTap : int { hid = 0, session = 1, annotatedSession = 2 };

struct KeyStroke {
    std::uint16_t virtualKeyCode = 0;
    EventModifierFlags flags;
    EventTap tap = EventTap::hid;
    // When set, the key is the one that types this character on the desktop's
    // own keymap, looked up there at each post, whatever this process takes the
    // layout to be; the virtual key code then serves only where the desktop has
    // no key for it.
    std::optional<char32_t> character;
    bool operator==(const KeyStroke&) const = default;
};

// Posts synthetic keystrokes to the desktop. Keystrokes are posted only when
// asked (a paste, a hot key performed); tests replace the shared poster.
class KeyEventPoster {
  public:
    virtual ~KeyEventPoster() = default;

    // Posts the key down, then the key up, with the flags held. False when the
    // events cannot be made, and then nothing is posted.
    virtual bool post(const KeyStroke& stroke) = 0;

    // The XTest poster of the X display in $DISPLAY, unless replaced.
    static std::shared_ptr<KeyEventPoster> shared();
    // nullptr brings back the XTest poster.
    static void setSharedForTesting(std::shared_ptr<KeyEventPoster> poster);
};

} // namespace kolvane
