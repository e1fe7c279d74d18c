#pragma once
#include <cstdint>

namespace kolvane {

// The modifier flags of a keyboard event, in the platform's bit layout.
struct EventModifierFlags {
    std::uint64_t rawValue = 0;

    static constexpr std::uint64_t kCapsLock = 0x10000;
    static constexpr std::uint64_t kShift = 0x20000;
    static constexpr std::uint64_t kControl = 0x40000;
    static constexpr std::uint64_t kOption = 0x80000;
    static constexpr std::uint64_t kCommand = 0x100000;
    static constexpr std::uint64_t kNumericPad = 0x200000;
    static constexpr std::uint64_t kHelp = 0x400000;
    static constexpr std::uint64_t kFunction = 0x800000;

    static constexpr EventModifierFlags capsLock() { return {kCapsLock}; }
    static constexpr EventModifierFlags shift() { return {kShift}; }
    static constexpr EventModifierFlags control() { return {kControl}; }
    static constexpr EventModifierFlags option() { return {kOption}; }
    static constexpr EventModifierFlags command() { return {kCommand}; }
    // Shift, Control, Option and Command.
    static constexpr EventModifierFlags standardFlags() { return {kShift | kControl | kOption | kCommand}; }

    // The Carbon modifier bits of Command (0x100), Shift (0x200), Option (0x800)
    // and Control (0x1000); every other flag is dropped, both ways.
    std::uint32_t carbonFlags() const;
    static EventModifierFlags fromCarbonFlags(std::uint32_t carbonFlags);

    constexpr bool contains(EventModifierFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr EventModifierFlags operator|(EventModifierFlags other) const { return {rawValue | other.rawValue}; }
    constexpr EventModifierFlags operator&(EventModifierFlags other) const { return {rawValue & other.rawValue}; }
    bool operator==(const EventModifierFlags&) const = default;
};

} // namespace kolvane
