#include "Platform/Keyboard/EvdevKeyCodes.hpp"

#include <array>

namespace kolvane {

namespace {

constexpr std::uint16_t kNone = 0;

// Indexed by virtual key code 0 to 127; 0 where no PC key sits.
constexpr std::array<std::uint16_t, 128> kEvdevCodes = {
    30,    31,  32,    33,    35,  34,  44,    45,
    46,    47, // 0 A, S, D, F, H, G, Z, X, C, V
    86,    48,  16,    17,    18,  19,  21,    20,
    2,     3, // 10 ISO extra key, B, Q, W, E, R, Y, T, 1, 2
    4,     5,   7,     6,     13,  10,  8,     12,
    9,     11, // 20 3, 4, 6, 5, =, 9, 7, -, 8, 0
    27,    24,  22,    26,    23,  25,  28,    38,
    36,    40, // 30 ], O, U, [, I, P, Return, L, J, '
    37,    39,  43,    51,    53,  49,  50,    52,
    15,    57, // 40 K, ;, \, ",", /, N, M, ".", Tab, Space
    41,    14,  kNone, 1,     126, 125, 42,    58,
    56,    29, // 50 `, Backspace, -, Escape, right and left Super, Shift, Caps Lock, Alt, Ctrl
    54,    100, 97,    kNone, 187, 83,  kNone, 55,
    kNone, 78, // 60 right Shift, right Alt, right Ctrl, Fn, F17, keypad ., -, keypad *, -, keypad +
    kNone, 69,  115,   114,   113, 98,  96,    kNone,
    74,    188, // 70 -, keypad Clear (Num Lock), volume up, down, mute, keypad /, keypad Enter, -, keypad -, F18
    189,   117, 82,    79,    80,  81,  75,    76,
    77,    71, // 80 F19, keypad =, keypad 0 to 7
    190,   72,  73,    124,   89,  121, 63,    64,
    65,    61, // 90 F20, keypad 8, 9, JIS Yen, JIS underscore, JIS keypad comma, F5, F6, F7, F3
    66,    67,  94,    87,    92,  183, 186,   184,
    kNone, 68, // 100 F8, F9, JIS Eisu, F11, JIS Kana, F13, F16, F14, -, F10
    127,   88,  kNone, 185,   110, 102, 104,   111,
    62,    107, // 110 menu, F12, -, F15, Help (Insert), Home, Page Up, Delete, F4, End
    60,    109, 59,    105,   106, 108, 103,   kNone, // 120 F2, Page Down, F1, Left, Right, Down, Up, -
};

} // namespace

std::optional<std::uint32_t> EvdevKeyCodes::fromVirtualKeyCode(std::uint16_t virtualKeyCode) {
    if (virtualKeyCode >= kEvdevCodes.size() || kEvdevCodes[virtualKeyCode] == kNone) return std::nullopt;
    return kEvdevCodes[virtualKeyCode];
}

std::optional<std::uint16_t> EvdevKeyCodes::toVirtualKeyCode(std::uint32_t evdevCode) {
    for (std::uint16_t code = 0; code < kEvdevCodes.size(); ++code)
        if (kEvdevCodes[code] != kNone && kEvdevCodes[code] == evdevCode) return code;
    return std::nullopt;
}

} // namespace kolvane
