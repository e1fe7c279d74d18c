#pragma once
#include "Platform/AppKit/EventModifierFlags.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

// A keyboard or mouse event as the launcher's window hands it over.
struct Event {
    // The platform's event type numbers that the kit looks at.
    enum class Type : int { leftMouseDown = 1, leftMouseUp = 2, keyDown = 10, keyUp = 11, flagsChanged = 12 };

    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;
    EventModifierFlags modifierFlags;
    // What the key typed with the modifiers held, and without them; absent when
    // the event has no text (a mouse event, a bare modifier).
    std::optional<std::string> characters;
    std::optional<std::string> charactersIgnoringModifiers;

    bool isKeyEvent() const { return type == Type::keyDown || type == Type::keyUp; }
    // The modifier flags within Shift, Control, Option and Command.
    EventModifierFlags standardFlags() const { return modifierFlags & EventModifierFlags::standardFlags(); }
};

} // namespace kolvane
