#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/Keyboard/Character.hpp"
#include "Platform/AppKit/EventModifierFlags.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A set of modifier keys of a shortcut. Bits beyond the four members are kept by
// the set operations but read and written by no conversion.
struct ModifierKeys {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t kControl = 1;
    static constexpr std::int64_t kOption = 2;
    static constexpr std::int64_t kShift = 4;
    static constexpr std::int64_t kCommand = 8;
    static constexpr ModifierKeys control() { return ModifierKeys{kControl}; }
    static constexpr ModifierKeys option() { return ModifierKeys{kOption}; }
    static constexpr ModifierKeys shift() { return ModifierKeys{kShift}; }
    static constexpr ModifierKeys command() { return ModifierKeys{kCommand}; }

    static ModifierKeys fromEventFlags(EventModifierFlags flags);
    static ModifierKeys fromCarbonModifiers(std::uint32_t carbonModifiers);
    // The stored names ("Shift", "Control", "Option", "Command"), case-sensitive;
    // other texts are ignored.
    static ModifierKeys fromPersistentComponents(const std::vector<std::string>& components);
    // A typed name in any case ("cmd", "Ctrl", "OPTION", "shift"); anything else
    // fails with "Cannot convert <text> to modifier key".
    static Result<ModifierKeys> fromString(std::string_view text);
    // The union of the typed names; the first that cannot be read fails.
    static Result<ModifierKeys> fromStrings(const std::vector<std::string>& texts);

    EventModifierFlags asMask() const;
    // The glyphs ⌘ ⌃ ⌥ ⇧ of the members present, in that order.
    std::vector<Character> asCharacters() const;
    std::vector<std::string> components() const;
    std::string displayString(std::string_view separator) const;
    // The stored names, Shift, Control, Option, Command in that order.
    std::vector<std::string> asPersistentComponents() const;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ModifierKeys other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr ModifierKeys operator|(ModifierKeys other) const { return ModifierKeys{rawValue | other.rawValue}; }
    constexpr ModifierKeys operator&(ModifierKeys other) const { return ModifierKeys{rawValue & other.rawValue}; }
    constexpr ModifierKeys& operator|=(ModifierKeys other) { return rawValue |= other.rawValue, *this; }
    bool operator==(const ModifierKeys&) const = default;
};

} // namespace kolvane
