#pragma once
#include "KolvaneKit/Keyboard/KeyEquivalent.hpp"
#include "KolvaneKit/Keyboard/ModifierKeys.hpp"
#include "Platform/AppKit/Event.hpp"

#include <optional>

namespace kolvane {

// The event's modifier flags as modifier keys.
inline ModifierKeys modifierKeys(const Event& event) {
    return ModifierKeys::fromEventFlags(event.modifierFlags);
}

// The event's key as a key equivalent (see KeyEquivalent::fromEvent).
inline std::optional<KeyEquivalent> keyEquivalent(const Event& event) {
    return KeyEquivalent::fromEvent(event);
}

} // namespace kolvane
