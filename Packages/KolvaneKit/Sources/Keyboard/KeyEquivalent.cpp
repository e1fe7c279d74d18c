/*
 * Defines the named shortcut keys, reads a key from text or from a key event, and names it for
 * display. An event's key is taken from the keyboard layout if possible, else from the event's own
 * strings, then lower-cased and handed to fromText, which insists on one character and folds
 * keypad Enter into return_. displayString goes the other way: fixed names first, then function
 * keys, then the upper-cased character.
 */
#include "KolvaneKit/Keyboard/KeyEquivalent.hpp"

#include "KolvaneKit/Keyboard/ModifierKeys.hpp"
#include "Platform/Text/CaseMapping.hpp"

#include <array>
#include <utility>

namespace kolvane {

// Character's own constants live in another file, whose statics may not be made
// yet: the special keys here are spelled out again rather than copied from there.
namespace {

// fromText turns this glyph into return_, whose character is U+000D, so a shortcut read that way
// does not tell the two Enter keys apart.
const Character kEnter{"↵"};     // ↵, the keypad Enter key
const Character kBackspace{"⌫"}; // ⌫, the same glyph as delete

} // namespace

// Letters are stored in lower case, which is what fromEvent produces. fromText alone does not
// change case, so "A" read from text is not equal to a.
const KeyEquivalent KeyEquivalent::a{Character("a")}, KeyEquivalent::b{Character("b")},
    KeyEquivalent::c{Character("c")}, KeyEquivalent::d{Character("d")}, KeyEquivalent::e{Character("e")},
    KeyEquivalent::f{Character("f")}, KeyEquivalent::g{Character("g")}, KeyEquivalent::h{Character("h")},
    KeyEquivalent::i{Character("i")}, KeyEquivalent::j{Character("j")}, KeyEquivalent::k{Character("k")},
    KeyEquivalent::l{Character("l")}, KeyEquivalent::m{Character("m")}, KeyEquivalent::n{Character("n")},
    KeyEquivalent::o{Character("o")}, KeyEquivalent::p{Character("p")}, KeyEquivalent::q{Character("q")},
    KeyEquivalent::r{Character("r")}, KeyEquivalent::s{Character("s")}, KeyEquivalent::t{Character("t")},
    KeyEquivalent::u{Character("u")}, KeyEquivalent::v{Character("v")}, KeyEquivalent::w{Character("w")},
    KeyEquivalent::x{Character("x")}, KeyEquivalent::y{Character("y")}, KeyEquivalent::z{Character("z")};
const KeyEquivalent KeyEquivalent::zero{Character("0")}, KeyEquivalent::one{Character("1")},
    KeyEquivalent::two{Character("2")}, KeyEquivalent::three{Character("3")}, KeyEquivalent::four{Character("4")},
    KeyEquivalent::five{Character("5")}, KeyEquivalent::six{Character("6")}, KeyEquivalent::seven{Character("7")},
    KeyEquivalent::eight{Character("8")}, KeyEquivalent::nine{Character("9")};
// The double quote marks are the guillemets « and », not the ASCII quote. The non-breaking space
// is not canonically equivalent to the plain one, so it stays a separate key although both display
// as "Space".
const KeyEquivalent KeyEquivalent::period{Character(".")}, KeyEquivalent::comma{Character(",")},
    KeyEquivalent::semicolon{Character(";")}, KeyEquivalent::equal{Character("=")}, KeyEquivalent::plus{Character("+")},
    KeyEquivalent::nonBreakingSpace{Character("\u00A0")}, KeyEquivalent::minus{Character("-")},
    KeyEquivalent::bracketLeft{Character("[")}, KeyEquivalent::bracketRight{Character("]")},
    KeyEquivalent::curlyBracketLeft{Character("{")}, KeyEquivalent::curlyBracketRight{Character("}")},
    KeyEquivalent::doubleQuoteMarkLeft{Character("«")}, KeyEquivalent::doubleQuoteMarkRight{Character("»")},
    KeyEquivalent::parenthesisLeft{Character("(")}, KeyEquivalent::parenthesisRight{Character(")")},
    KeyEquivalent::slash{Character("/")}, KeyEquivalent::backslash{Character("\\")},
    KeyEquivalent::apostrophe{Character("'")}, KeyEquivalent::backtick{Character("`")},
    KeyEquivalent::sectionSign{Character("§")}, KeyEquivalent::caret{Character("^")}, KeyEquivalent::at{Character("@")},
    KeyEquivalent::dollarSign{Character("$")};
// Apart from return_ and space, these hold the glyph that names the key, not a control character:
// tab is "⇥", so a literal U+0009 does not equal it.
const KeyEquivalent KeyEquivalent::return_{Character("\r")}, KeyEquivalent::delete_{Character("⌫")},
    KeyEquivalent::deleteForward{Character("⌦")}, KeyEquivalent::tab{Character("⇥")},
    KeyEquivalent::arrowUp{Character("↑")}, KeyEquivalent::arrowDown{Character("↓")},
    KeyEquivalent::arrowLeft{Character("←")}, KeyEquivalent::arrowRight{Character("→")},
    KeyEquivalent::pageUp{Character("⇞")}, KeyEquivalent::pageDown{Character("⇟")}, KeyEquivalent::home{Character("↖")},
    KeyEquivalent::end{Character("↘")}, KeyEquivalent::space{Character(" ")}, KeyEquivalent::escape{Character("⎋")};
// Made through functionKey rather than copied from Character::f1 and its siblings, which may not
// be constructed yet.
const KeyEquivalent KeyEquivalent::f1{Character::functionKey(1)}, KeyEquivalent::f2{Character::functionKey(2)},
    KeyEquivalent::f3{Character::functionKey(3)}, KeyEquivalent::f4{Character::functionKey(4)},
    KeyEquivalent::f5{Character::functionKey(5)}, KeyEquivalent::f6{Character::functionKey(6)},
    KeyEquivalent::f7{Character::functionKey(7)}, KeyEquivalent::f8{Character::functionKey(8)},
    KeyEquivalent::f9{Character::functionKey(9)}, KeyEquivalent::f10{Character::functionKey(10)},
    KeyEquivalent::f11{Character::functionKey(11)}, KeyEquivalent::f12{Character::functionKey(12)},
    KeyEquivalent::f13{Character::functionKey(13)}, KeyEquivalent::f14{Character::functionKey(14)},
    KeyEquivalent::f15{Character::functionKey(15)}, KeyEquivalent::f16{Character::functionKey(16)},
    KeyEquivalent::f17{Character::functionKey(17)}, KeyEquivalent::f18{Character::functionKey(18)},
    KeyEquivalent::f19{Character::functionKey(19)}, KeyEquivalent::f20{Character::functionKey(20)};

std::optional<KeyEquivalent> KeyEquivalent::fromText(std::string_view text) {
    auto character = Character::fromText(text);
    if (!character) return std::nullopt;
    if (*character == kEnter) return return_;
    if (*character == kBackspace) return delete_;
    return KeyEquivalent(std::move(*character));
}

std::optional<KeyEquivalent> KeyEquivalent::fromEvent(const Event& event) {
    if (!event.isKeyEvent()) return std::nullopt;
    // Exact equality, not contains: Command with Shift is 8 | 4 = 12, not 8, so the digits are
    // then not remapped. Flags outside the four modifiers, such as Caps Lock, are dropped by
    // fromEventFlags and make no difference.
    const bool commandAlone = ModifierKeys::fromEventFlags(event.modifierFlags) == ModifierKeys::command();
    std::string text;
    // The layout is asked first because its answer does not depend on the modifiers held. The
    // event's own strings are only a fallback for keys it cannot translate.
    if (auto typed = Character::fromVirtualKeyCode(event.keyCode, commandAlone, false)) {
        text = typed->text();
    } else if (event.charactersIgnoringModifiers) {
        text = *event.charactersIgnoringModifiers;
    } else if (event.characters) {
        text = *event.characters;
    } else {
        return std::nullopt;
    }
    // Lower-casing lets a fallback "A" match the constant a. Text that is empty or longer than one
    // character makes fromText return none, so the event then has no key equivalent.
    return fromText(CaseMapping::lowercased(text));
}

std::string KeyEquivalent::displayString() const {
    // kEnter needs its own row although fromText never returns it: the public constructor stores
    // whatever Character it is given, without folding.
    static const std::array<std::pair<Character, std::string_view>, 15> names = {{
        {Character("⎋"), "Esc"},
        {Character(" "), "Space"},
        {Character("\u00A0"), "Space"},
        {Character("\r"), "↵"},
        {kEnter, "↵"},
        {Character("⌫"), "⌫"},
        {Character("⇥"), "Tab"},
        {Character("↑"), "↑"},
        {Character("↓"), "↓"},
        {Character("←"), "←"},
        {Character("→"), "→"},
        {Character("⇞"), "Page Up"},
        {Character("⇟"), "Page Down"},
        {Character("↖"), "Home"},
        {Character("↘"), "End"},
    }};
    for (const auto& [character, name] : names)
        if (character == rawValue_) return std::string(name);
    // Function keys are private-use code points with no standard glyph, so they are recognised by
    // value: U+F70F is U+F704 + 11 and displays as "F12".
    for (int number = 1; number <= 20; ++number)
        if (rawValue_ == Character::functionKey(number)) return "F" + std::to_string(number);
    // What is left is shown by its own text: "a" as "A", while "/" has no upper case and stays as
    // it is.
    return CaseMapping::uppercased(rawValue_.text());
}

} // namespace kolvane
