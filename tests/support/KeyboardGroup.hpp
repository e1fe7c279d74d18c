#pragma once

// Before Xlib, whose macros (None, Bool) would rename what Google Test declares.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace kolvane::test {

namespace detail {
struct KeyboardGroupDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
inline std::unique_ptr<Display, KeyboardGroupDisplayCloser> openKeyboardGroupDisplay(const std::string& name) {
    return std::unique_ptr<Display, KeyboardGroupDisplayCloser>(XOpenDisplay(name.c_str()));
}
} // namespace detail

// The keyboard group (layout, from 0) that the X server's keyboard has active; none
// when the display cannot be read.
inline std::optional<int> activeKeyboardGroup(const std::string& displayName) {
    auto display = detail::openKeyboardGroupDisplay(displayName);
    if (!display) return std::nullopt;
    XkbStateRec state;
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return state.group;
}

// Locks the X server's keyboard group, as a desktop's layout switcher does; true
// when the server then has that group active.
inline bool lockKeyboardGroup(const std::string& displayName, int group) {
    {
        auto display = detail::openKeyboardGroupDisplay(displayName);
        if (!display || !XkbLockGroup(display.get(), XkbUseCoreKbd, static_cast<unsigned>(group))) return false;
        XSync(display.get(), False);
    }
    return activeKeyboardGroup(displayName) == group;
}

} // namespace kolvane::test
