#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include "Platform/AppKit/XServerKeymap.hpp"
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

// The X key of the stroke: the desktop's key for its character, else the key
// at the virtual key code's place; none when there is neither.
std::optional<XServerKeymap::Placement> strokeKey(const XServerKeymap& keymap, const KeyStroke& stroke) {
    if (stroke.character) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(*stroke.character);
        if (keysym != XKB_KEY_NoSymbol) {
            if (auto placement = keymap.keyTyping(keysym)) return placement;
        }
    }
    const auto evdev = EvdevKeyCodes::fromVirtualKeyCode(stroke.virtualKeyCode);
    if (!evdev) return std::nullopt;
    return XServerKeymap::Placement{static_cast<KeyCode>(*evdev + kEvdevOffset), std::nullopt};
}

// Makes another keyboard group the active one for a keystroke, by locking it
// as a layout switcher does, and locks back the group that was locked before
// once the keystroke is sent. Where the server does not take the group,
// nothing stays changed.
class GroupSelection {
  public:
    GroupSelection(Display* display, const XServerKeymap& keymap, int group) : display_(display) {
        const auto locked = keymap.lockedGroup();
        if (!locked || !XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group))) return;
        previous_ = *locked;
        XkbStateRec state;
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == group) return;
        restore();
    }
    ~GroupSelection() { restore(); }
    GroupSelection(const GroupSelection&) = delete;
    GroupSelection& operator=(const GroupSelection&) = delete;

  private:
    void restore() {
        if (!previous_) return;
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(*previous_));
        previous_.reset();
    }

    Display* display_;
    std::optional<int> previous_; // set while the group is changed
};

} // namespace

bool XTestKeyEventPoster::post(const KeyStroke& stroke) {
    if (!stroke.character && !EvdevKeyCodes::fromVirtualKeyCode(stroke.virtualKeyCode)) return false;
    std::lock_guard guard(mutex_);
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return false;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return false;
    const XServerKeymap keymap(display.get());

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
    const auto key = strokeKey(keymap, stroke);
    if (!key || key->code == 0) return false;
    // Where the key types the character in another group only; where the
    // server keeps its group, the key is pressed as it is.
    std::optional<GroupSelection> selection;
    if (key->group) selection.emplace(display.get(), keymap, *key->group);
    for (auto code : held)
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key->code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key->code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
    selection.reset();
    XSync(display.get(), False);
    return true;
}

} // namespace kolvane
