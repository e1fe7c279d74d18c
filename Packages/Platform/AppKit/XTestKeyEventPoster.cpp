#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include "Platform/Keyboard/EvdevKeyCodes.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

} // namespace

bool XTestKeyEventPoster::post(const KeyStroke& stroke) {
    const auto evdev = EvdevKeyCodes::fromVirtualKeyCode(stroke.virtualKeyCode);
    if (!evdev) return false;
    std::lock_guard guard(mutex_);
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return false;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return false;

    static constexpr std::array<std::pair<std::uint64_t, KeySym>, 4> modifierKeys = {{
        {EventModifierFlags::kShift, XK_Shift_L},
        {EventModifierFlags::kControl, XK_Control_L},
        {EventModifierFlags::kOption, XK_Alt_L},
        {EventModifierFlags::kCommand, XK_Control_L},
    }};
    std::vector<KeyCode> held;
    for (const auto& [flag, keysym] : modifierKeys) {
        if (!(stroke.flags.rawValue & flag)) continue;
        const KeyCode code = XKeysymToKeycode(display.get(), keysym);
        if (code == 0) return false;
        if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    const auto key = static_cast<KeyCode>(*evdev + kEvdevOffset);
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
