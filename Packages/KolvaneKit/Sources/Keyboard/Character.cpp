/*
 * Maps virtual key codes to the characters shown or typed for them, and compares characters by
 * canonical Unicode equality. A key code is looked up in the table of special keys, then, if asked
 * for, in the digit table, and only then translated by the keyboard layout. Function keys have no
 * printable text, so each stands as one code point in a consecutive run.
 */
#include "KolvaneKit/Keyboard/Character.hpp"

#include "KolvaneKit/Keyboard/KeyCodeMap.hpp"
#include "Platform/Keyboard/TextInputSources.hpp"
#include "Platform/Text/Graphemes.hpp"
#include "Platform/Text/Normalization.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>
#include <unordered_map>

namespace kolvane {

namespace {

// The code point of F1; the others follow in order, up to 0xF717 for F20.
constexpr char32_t kFirstFunctionKey = 0xF704;

// The keys that type no text (and Space), by virtual key code.
const std::unordered_map<std::uint16_t, Character>& specialKeys() {
    // Built once, on the first call. It copies the Character constants defined below, so that call
    // must come after they are initialised.
    static const auto table = [] {
        std::unordered_map<std::uint16_t, Character> keys = {
            {36, Character::return_},    {51, Character::delete_},     {117, Character::deleteForward},
            {48, Character::tab},        {126, Character::arrowUp},    {125, Character::arrowDown},
            {123, Character::arrowLeft}, {124, Character::arrowRight}, {116, Character::pageUp},
            {121, Character::pageDown},  {115, Character::home},       {119, Character::end},
            {76, Character::enter},      {53, Character::escape},      {49, Character::space},
        };
        // The position gives the key's number: 122 comes first and is F1, 90 comes last and is
        // F20. The codes follow no numeric order, so the list must not be sorted.
        static constexpr std::array<std::uint16_t, 20> functionKeyCodes = {
            122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
        for (int index = 0; index < 20; ++index)
            keys.emplace(functionKeyCodes[static_cast<std::size_t>(index)], Character::functionKey(index + 1));
        return keys;
    }();
    return table;
}

// The digits of the top row of an ANSI keyboard.
const std::unordered_map<std::uint16_t, Character>& digitKeys() {
    // The codes do not rise with the digits (five is 23, six is 22), so they are listed one by one
    // instead of computed.
    static const std::unordered_map<std::uint16_t, Character> table = {
        {29, Character::zero},  {18, Character::one},  {19, Character::two}, {20, Character::three},
        {21, Character::four},  {23, Character::five}, {22, Character::six}, {26, Character::seven},
        {28, Character::eight}, {25, Character::nine},
    };
    return table;
}

} // namespace

// The carriage return itself, unlike the symbols used for most keys below, so fromText("\r")
// equals this constant.
const Character Character::return_{"\r"};
const Character Character::delete_{"⌫"};
const Character Character::deleteForward{"⌦"};
const Character Character::tab{"⇥"};
const Character Character::arrowUp{"↑"};
const Character Character::arrowDown{"↓"};
const Character Character::arrowLeft{"←"};
const Character Character::arrowRight{"→"};
const Character Character::pageUp{"⇞"};
const Character Character::pageDown{"⇟"};
const Character Character::home{"↖"};
const Character Character::end{"↘"};
const Character Character::enter{"↵"};
const Character Character::escape{"⎋"};
const Character Character::space{" "};
// Has the same text as delete_, so the two compare equal and hash alike.
const Character Character::backspace{"⌫"};
const Character Character::zero{"0"}, Character::one{"1"}, Character::two{"2"}, Character::three{"3"},
    Character::four{"4"}, Character::five{"5"}, Character::six{"6"}, Character::seven{"7"}, Character::eight{"8"},
    Character::nine{"9"};
const Character Character::f1{functionKey(1)}, Character::f2{functionKey(2)}, Character::f3{functionKey(3)},
    Character::f4{functionKey(4)}, Character::f5{functionKey(5)}, Character::f6{functionKey(6)},
    Character::f7{functionKey(7)}, Character::f8{functionKey(8)}, Character::f9{functionKey(9)},
    Character::f10{functionKey(10)}, Character::f11{functionKey(11)}, Character::f12{functionKey(12)},
    Character::f13{functionKey(13)}, Character::f14{functionKey(14)}, Character::f15{functionKey(15)},
    Character::f16{functionKey(16)}, Character::f17{functionKey(17)}, Character::f18{functionKey(18)},
    Character::f19{functionKey(19)}, Character::f20{functionKey(20)};

// Numbers count from 1: functionKey(5) is 0xF704 + 4 = 0xF708. The range is not checked here, and
// isFunctionKey() knows only 1 to 20.
Character Character::functionKey(int number) {
    return Character(Unicode::utf8(kFirstFunctionKey + static_cast<char32_t>(number - 1)));
}

std::optional<Character> Character::fromText(std::string_view text) {
    // Counts graphemes, not bytes or code points, so "e" followed by a combining accent is one
    // character. Empty text counts 0 and "ab" counts 2; both give absent.
    if (Graphemes::count(text) != 1) return std::nullopt;
    return Character(std::string(text));
}

std::optional<Character> Character::fromVirtualKeyCode(std::uint16_t virtualKeyCode, bool remapNumericKeys,
                                                       bool deadKeyProcessing) {
    const auto& special = specialKeys();
    // Keys that the tables answer need no layout, so the input source is not looked up for them
    // and null is passed.
    if (special.contains(virtualKeyCode) || (remapNumericKeys && digitKeys().contains(virtualKeyCode)))
        return fromVirtualKeyCode(virtualKeyCode, remapNumericKeys, deadKeyProcessing, nullptr);
    // Held in a local so that the layout outlives the call, which takes only a raw pointer.
    const auto layout = currentLayout();
    return fromVirtualKeyCode(virtualKeyCode, remapNumericKeys, deadKeyProcessing, layout.get());
}

// The order matters: with remapping, code 18 gives "1" whatever the layout types there; without
// it, the layout decides. A null layout still resolves the table keys and gives absent for the
// rest.
std::optional<Character> Character::fromVirtualKeyCode(std::uint16_t virtualKeyCode, bool remapNumericKeys,
                                                       bool deadKeyProcessing, const KeyboardLayout* layout) {
    const auto& special = specialKeys();
    if (auto found = special.find(virtualKeyCode); found != special.end()) return found->second;
    if (remapNumericKeys) {
        const auto& digits = digitKeys();
        if (auto found = digits.find(virtualKeyCode); found != digits.end()) return found->second;
    }
    if (!layout) return std::nullopt;
    auto text = layout->translate(virtualKeyCode, deadKeyProcessing);
    if (!text || text->empty()) return std::nullopt;
    return Character(std::move(*text));
}

// Null when there is no current ASCII-capable source.
std::shared_ptr<const KeyboardLayout> Character::currentLayout() {
    const auto source = TextInputSources::currentASCIICapableLayout();
    if (!source) return nullptr;
    return TextInputSources::layout(source->id);
}

std::optional<std::uint16_t> Character::virtualKeyCode() const {
    return KeyCodeMap::code(*this);
}

bool Character::isFunctionKey() const {
    for (int number = 1; number <= 20; ++number)
        if (text_ == functionKey(number).text_) return true;
    return false;
}

// Identical texts skip the Unicode comparison. Otherwise a precomposed "é" equals "e" with a
// combining acute accent, though their bytes differ.
bool Character::operator==(const Character& other) const {
    return text_ == other.text_ || Normalization::canonicallyEqual(text_, other.text_);
}

} // namespace kolvane

// Hashes the NFC form because equality is canonical: both spellings of "é" must land in the same
// bucket, which hashing the raw bytes would not ensure.
std::size_t std::hash<kolvane::Character>::operator()(const kolvane::Character& character) const {
    return std::hash<std::string>()(kolvane::Normalization::nfc(character.text()));
}
