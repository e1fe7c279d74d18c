#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

class KeyboardLayout;

// What a key types, or the glyph that names a key that types no text: normally
// one user-perceived character (UTF-8). Equal when canonically equivalent.
class Character {
  public:
    explicit Character(std::string text) : text_(std::move(text)) {}
    // Exactly one user-perceived character, else none.
    static std::optional<Character> fromText(std::string_view text);

    // The character of the key on the current ASCII-capable layout, without
    // modifiers: first the fixed glyphs of the special keys, then (when asked)
    // the top-row digits, then the layout.
    static std::optional<Character> fromVirtualKeyCode(std::uint16_t virtualKeyCode, bool remapNumericKeys,
                                                       bool deadKeyProcessing);
    // The same on a given layout (none: only the fixed glyphs), for callers that
    // translate many keys and must not see the layout change half-way.
    static std::optional<Character> fromVirtualKeyCode(std::uint16_t virtualKeyCode, bool remapNumericKeys,
                                                       bool deadKeyProcessing, const KeyboardLayout* layout);
    // The current ASCII-capable layout; none when there is no usable one.
    static std::shared_ptr<const KeyboardLayout> currentLayout();
    // The lowest key code that types this character on the current layout without
    // modifiers ("A" has none; "a" has one).
    std::optional<std::uint16_t> virtualKeyCode() const;
    // F1 to F20 (U+F704 to U+F717).
    bool isFunctionKey() const;

    const std::string& text() const { return text_; }
    bool operator==(const Character& other) const;

    static const Character return_; // U+000D
    static const Character delete_; // ⌫
    static const Character deleteForward;
    static const Character tab;
    static const Character arrowUp;
    static const Character arrowDown;
    static const Character arrowLeft;
    static const Character arrowRight;
    static const Character pageUp;
    static const Character pageDown;
    static const Character home;
    static const Character end;
    static const Character enter; // keypad Enter ↵
    static const Character escape;
    static const Character space;
    static const Character backspace; // the same glyph as delete_
    static const Character zero, one, two, three, four, five, six, seven, eight, nine;
    static const Character f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20;
    // The function key F<number>, 1 to 20.
    static Character functionKey(int number);

  private:
    std::string text_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::Character> { std::size_t operator()(const kolvane::Character& character) const; };
