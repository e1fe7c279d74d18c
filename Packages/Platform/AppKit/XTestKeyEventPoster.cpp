#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include "Platform/Keyboard/EvdevKeyCodes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kolvane {

namespace {

// X keycodes are the evdev numbers moved up by 8.
constexpr unsigned kEvdevOffset = 8;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The server's own keymap and modifier mapping, as they are at this post: what
// the desktop reads the keys with, whatever layout this process works with.
class ServerKeymap {
  public:
    explicit ServerKeymap(Display* display) : display_(display), modifiers_(XGetModifierMapping(display)) {}

    // A key that types the keysym (at any level), or 0.
    KeyCode keyTyping(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

    // A key that the server counts as the modifier of the row (ShiftMapIndex,
    // ControlMapIndex, Mod1MapIndex…): the one carrying `preferred` when there
    // is one, else the first; 0 when the row is empty.
    KeyCode modifierKey(int row, KeySym preferred) const {
        KeyCode first = 0;
        for (KeyCode code : rowKeys(row)) {
            if (keysym(code) == preferred) return code;
            if (first == 0) first = code;
        }
        return first;
    }

    // The row of Mod1 to Mod5 that holds an Alt key, Mod1 when none does.
    int altRow() const {
        for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row)
            for (KeyCode code : rowKeys(row))
                if (keysym(code) == XK_Alt_L || keysym(code) == XK_Alt_R) return row;
        return Mod1MapIndex;
    }

  private:
    std::vector<KeyCode> rowKeys(int row) const {
        std::vector<KeyCode> keys;
        if (!modifiers_) return keys;
        const int width = modifiers_->max_keypermod;
        for (int index = 0; index < width; ++index)
            if (KeyCode code = modifiers_->modifiermap[row * width + index]; code != 0) keys.push_back(code);
        return keys;
    }
    KeySym keysym(KeyCode code) const { return XkbKeycodeToKeysym(display_, code, 0, 0); }

    Display* display_;
    std::unique_ptr<XModifierKeymap, ModifierMapFree> modifiers_;
};

// The X key of the stroke: the desktop's key for its character, else the key
// at the virtual key code's place; 0 when there is neither.
KeyCode strokeKey(const ServerKeymap& keymap, const KeyStroke& stroke) {
    if (stroke.character) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(*stroke.character);
        if (keysym != XKB_KEY_NoSymbol) {
            if (KeyCode code = keymap.keyTyping(keysym); code != 0) return code;
        }
    }
    const auto evdev = EvdevKeyCodes::fromVirtualKeyCode(stroke.virtualKeyCode);
    if (!evdev) return 0;
    return static_cast<KeyCode>(*evdev + kEvdevOffset);
}

} // namespace

bool XTestKeyEventPoster::post(const KeyStroke& stroke) {
    if (!stroke.character && !EvdevKeyCodes::fromVirtualKeyCode(stroke.virtualKeyCode)) return false;
    std::lock_guard guard(mutex_);
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return false;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return false;
    const ServerKeymap keymap(display.get());

    struct Modifier {
        std::uint64_t flag;
        int row;
        KeySym preferred;
    };
    const std::array<Modifier, 4> modifiers = {{
        {EventModifierFlags::kShift, ShiftMapIndex, XK_Shift_L},
        {EventModifierFlags::kControl, ControlMapIndex, XK_Control_L},
        {EventModifierFlags::kOption, keymap.altRow(), XK_Alt_L},
        {EventModifierFlags::kCommand, ControlMapIndex, XK_Control_L},
    }};
    std::vector<KeyCode> held;
    for (const auto& modifier : modifiers) {
        if (!(stroke.flags.rawValue & modifier.flag)) continue;
        const KeyCode code = keymap.modifierKey(modifier.row, modifier.preferred);
        if (code == 0) return false;
        if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    const KeyCode key = strokeKey(keymap, stroke);
    if (key == 0) return false;
    for (auto code : held)
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

} // namespace kolvane
