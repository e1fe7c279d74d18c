#pragma once
#include "KolvaneKit/Keyboard/Character.hpp"
#include "Platform/AppKit/Event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The key of a shortcut: one character, the same whatever modifiers are held.
class KeyEquivalent {
  public:
    explicit KeyEquivalent(Character rawValue) : rawValue_(std::move(rawValue)) {}
    // A key event's key as the current layout types it without modifiers (with
    // Command alone, the top-row digits read as digits on every layout); none
    // for other events.
    static std::optional<KeyEquivalent> fromEvent(const Event& event);
    // Exactly one character; "↵" reads as return_ and "⌫" as delete_.
    static std::optional<KeyEquivalent> fromText(std::string_view text);

    const Character& rawValue() const { return rawValue_; }
    // For menus and hints: "Esc", "Space", "Page Down", "F12", or the character upper-cased.
    std::string displayString() const;
    std::optional<std::uint16_t> virtualKeyCode() const { return rawValue_.virtualKeyCode(); }

    bool operator==(const KeyEquivalent&) const = default;

    static const KeyEquivalent a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z;
    static const KeyEquivalent zero, one, two, three, four, five, six, seven, eight, nine;
    static const KeyEquivalent period, comma, semicolon, equal, plus, nonBreakingSpace, minus, bracketLeft,
        bracketRight, curlyBracketLeft, curlyBracketRight, doubleQuoteMarkLeft, doubleQuoteMarkRight, parenthesisLeft,
        parenthesisRight, slash, backslash, apostrophe, backtick, sectionSign, caret, at, dollarSign;
    static const KeyEquivalent return_, delete_, deleteForward, tab, arrowUp, arrowDown, arrowLeft, arrowRight, pageUp,
        pageDown, home, end, space, escape;
    static const KeyEquivalent f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
        f20;

  private:
    Character rawValue_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::KeyEquivalent> {
    std::size_t operator()(const kolvane::KeyEquivalent& key) const {
        return std::hash<kolvane::Character>()(key.rawValue());
    }
};
