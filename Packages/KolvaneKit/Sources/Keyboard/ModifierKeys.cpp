/*
 * Converts sets of modifier keys to and from event flags and stored names, reads them from Carbon
 * masks and typed names, and writes them as glyphs. Constant tables drive the conversions: each
 * one tests or sets the bits its table lists, so other bits drop out and, for lists, the table's
 * order is the output order. displayString joins components, which takes its texts from
 * asCharacters, so all three share one glyph order.
 */
#include "KolvaneKit/Keyboard/ModifierKeys.hpp"

#include "Platform/Text/CaseMapping.hpp"

#include <algorithm>
#include <array>

namespace kolvane {

namespace {

// Ties one member's bit to its outside forms. A further modifier would also need rows in
// kStoredNames and kTypedNames to be stored and typed.
struct Modifier {
    std::int64_t bit;
    std::uint64_t eventFlag;
    std::uint32_t carbonBit;
    std::string_view glyph;
    std::string_view storedName;
};

// In glyph order: command, control, option, shift.
constexpr std::array<Modifier, 4> kModifiers = {{
    {ModifierKeys::kCommand, EventModifierFlags::kCommand, 0x100, "⌘", "Command"},
    {ModifierKeys::kControl, EventModifierFlags::kControl, 0x1000, "⌃", "Control"},
    {ModifierKeys::kOption, EventModifierFlags::kOption, 0x800, "⌥", "Option"},
    {ModifierKeys::kShift, EventModifierFlags::kShift, 0x200, "⇧", "Shift"},
}};

// The order in which the stored names are written.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kStoredNames = {{
    {ModifierKeys::kShift, "Shift"},
    {ModifierKeys::kControl, "Control"},
    {ModifierKeys::kOption, "Option"},
    {ModifierKeys::kCommand, "Command"},
}};

// Names must be lower case here, since fromString lower-cases its input before comparing.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> kTypedNames = {{
    {"shift", ModifierKeys::kShift},
    {"control", ModifierKeys::kControl},
    {"ctrl", ModifierKeys::kControl},
    {"option", ModifierKeys::kOption},
    {"opt", ModifierKeys::kOption},
    {"command", ModifierKeys::kCommand},
    {"cmd", ModifierKeys::kCommand},
}};

} // namespace

ModifierKeys ModifierKeys::fromEventFlags(EventModifierFlags flags) {
    ModifierKeys keys;
    for (const auto& modifier : kModifiers)
        if (flags.rawValue & modifier.eventFlag) keys.rawValue |= modifier.bit;
    return keys;
}

// For example, 0x300 holds 0x100 and 0x200, which gives kCommand | kShift, 8 | 4 = 12.
ModifierKeys ModifierKeys::fromCarbonModifiers(std::uint32_t carbonModifiers) {
    ModifierKeys keys;
    for (const auto& modifier : kModifiers)
        if (carbonModifiers & modifier.carbonBit) keys.rawValue |= modifier.bit;
    return keys;
}

ModifierKeys ModifierKeys::fromPersistentComponents(const std::vector<std::string>& components) {
    ModifierKeys keys;
    // Looking for each known name, rather than reading each component, makes order, duplicates and
    // unknown texts irrelevant.
    for (const auto& [bit, name] : kStoredNames)
        if (std::find(components.begin(), components.end(), name) != components.end()) keys.rawValue |= bit;
    return keys;
}

Result<ModifierKeys> ModifierKeys::fromString(std::string_view text) {
    // The whole text must match after lower-casing; nothing is trimmed, so " cmd" fails. The error
    // quotes the text as it was given.
    const auto lowered = CaseMapping::lowercased(text);
    for (const auto& [name, bit] : kTypedNames)
        if (lowered == name) return ModifierKeys{bit};
    return std::unexpected(KolvaneError("Cannot convert " + std::string(text) + " to modifier key"));
}

Result<ModifierKeys> ModifierKeys::fromStrings(const std::vector<std::string>& texts) {
    // An empty list succeeds with the empty set.
    ModifierKeys keys;
    for (const auto& text : texts)
        keys |= KOLVANE_TRY(fromString(text));
    return keys;
}

EventModifierFlags ModifierKeys::asMask() const {
    EventModifierFlags flags;
    for (const auto& modifier : kModifiers)
        if (rawValue & modifier.bit) flags.rawValue |= modifier.eventFlag;
    return flags;
}

std::vector<Character> ModifierKeys::asCharacters() const {
    std::vector<Character> glyphs;
    for (const auto& modifier : kModifiers)
        if (rawValue & modifier.bit) glyphs.emplace_back(std::string(modifier.glyph));
    return glyphs;
}

std::vector<std::string> ModifierKeys::components() const {
    std::vector<std::string> texts;
    for (const auto& glyph : asCharacters())
        texts.push_back(glyph.text());
    return texts;
}

std::string ModifierKeys::displayString(std::string_view separator) const {
    std::string text;
    for (const auto& component : components()) {
        // The separator goes before each glyph but the first: Command and Shift with "+" give
        // "⌘+⇧", and the empty set gives an empty string.
        if (!text.empty()) text += separator;
        text += component;
    }
    return text;
}

std::vector<std::string> ModifierKeys::asPersistentComponents() const {
    std::vector<std::string> names;
    // Unlike the glyphs, Command comes last here: Command with Shift is written as "Shift",
    // "Command".
    for (const auto& [bit, name] : kStoredNames)
        if (rawValue & bit) names.emplace_back(name);
    return names;
}

} // namespace kolvane
