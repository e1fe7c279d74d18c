#include "KolvaneKit/Keyboard/Character.hpp"

#include "KolvaneKit/Keyboard/KeyCodeMap.hpp"
#include "Platform/Keyboard/TextInputSources.hpp"
#include "Platform/Text/Graphemes.hpp"
#include "Platform/Text/Normalization.hpp"

#include <array>
#include <unordered_map>

namespace kolvane {

namespace {

std::string utf8(char32_t codePoint) {
    std::string text;
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return text;
}

constexpr char32_t kFirstFunctionKey = 0xF704;

// The keys that type no text (and Space), by virtual key code.
const std::unordered_map<std::uint16_t, Character>& specialKeys() {
    static const auto table = [] {
        std::unordered_map<std::uint16_t, Character> keys = {
            {36, Character::return_},    {51, Character::delete_},     {117, Character::deleteForward},
            {48, Character::tab},        {126, Character::arrowUp},    {125, Character::arrowDown},
            {123, Character::arrowLeft}, {124, Character::arrowRight}, {116, Character::pageUp},
            {121, Character::pageDown},  {115, Character::home},       {119, Character::end},
            {76, Character::enter},      {53, Character::escape},      {49, Character::space},
        };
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
    static const std::unordered_map<std::uint16_t, Character> table = {
        {29, Character::zero},  {18, Character::one},  {19, Character::two}, {20, Character::three},
        {21, Character::four},  {23, Character::five}, {22, Character::six}, {26, Character::seven},
        {28, Character::eight}, {25, Character::nine},
    };
    return table;
}

} // namespace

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
const Character Character::backspace{"⌫"};
const Character Character::zero{"0"}, Character::one{"1"}, Character::two{"2"}, Character::three{"3"},
    Character::four{"4"}, Character::five{"5"}, Character::six{"6"}, Character::seven{"7"}, Character::eight{"8"},
    Character::nine{"9"};
const Character Character::f1{utf8(kFirstFunctionKey)}, Character::f2{utf8(kFirstFunctionKey + 1)},
    Character::f3{utf8(kFirstFunctionKey + 2)}, Character::f4{utf8(kFirstFunctionKey + 3)},
    Character::f5{utf8(kFirstFunctionKey + 4)}, Character::f6{utf8(kFirstFunctionKey + 5)},
    Character::f7{utf8(kFirstFunctionKey + 6)}, Character::f8{utf8(kFirstFunctionKey + 7)},
    Character::f9{utf8(kFirstFunctionKey + 8)}, Character::f10{utf8(kFirstFunctionKey + 9)},
    Character::f11{utf8(kFirstFunctionKey + 10)}, Character::f12{utf8(kFirstFunctionKey + 11)},
    Character::f13{utf8(kFirstFunctionKey + 12)}, Character::f14{utf8(kFirstFunctionKey + 13)},
    Character::f15{utf8(kFirstFunctionKey + 14)}, Character::f16{utf8(kFirstFunctionKey + 15)},
    Character::f17{utf8(kFirstFunctionKey + 16)}, Character::f18{utf8(kFirstFunctionKey + 17)},
    Character::f19{utf8(kFirstFunctionKey + 18)}, Character::f20{utf8(kFirstFunctionKey + 19)};

Character Character::functionKey(int number) {
    return Character(utf8(kFirstFunctionKey + static_cast<char32_t>(number - 1)));
}

std::optional<Character> Character::fromText(std::string_view text) {
    if (Graphemes::count(text) != 1) return std::nullopt;
    return Character(std::string(text));
}

std::optional<Character> Character::fromVirtualKeyCode(std::uint16_t virtualKeyCode, bool remapNumericKeys,
                                                       bool deadKeyProcessing) {
    const auto& special = specialKeys();
    if (special.contains(virtualKeyCode) || (remapNumericKeys && digitKeys().contains(virtualKeyCode)))
        return fromVirtualKeyCode(virtualKeyCode, remapNumericKeys, deadKeyProcessing, nullptr);
    const auto layout = currentLayout();
    return fromVirtualKeyCode(virtualKeyCode, remapNumericKeys, deadKeyProcessing, layout.get());
}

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

bool Character::operator==(const Character& other) const {
    return text_ == other.text_ || Normalization::canonicallyEqual(text_, other.text_);
}

} // namespace kolvane

std::size_t std::hash<kolvane::Character>::operator()(const kolvane::Character& character) const {
    return std::hash<std::string>()(kolvane::Normalization::nfc(character.text()));
}
