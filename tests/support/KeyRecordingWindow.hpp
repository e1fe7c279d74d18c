#pragma once
#include "support/TestSupport.hpp"

// Before Xlib, whose macros (None, Bool) would rename what Google Test declares.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

namespace kolvane::test {

// A key event as an X client reads it: the keysym that XLookupString gives with
// the event's own state (the modifiers held and the keyboard group active), and that state.
struct ReceivedKey {
    bool pressed;
    KeySym keysym;
    unsigned state;
};

// Checks that the four keys from `first` on are Control-V as a paste sends it:
// Control down, V down with Control held, V up, Control up.
inline void expectControlV(const std::vector<ReceivedKey>& keys, std::size_t first = 0) {
    ASSERT_GE(keys.size(), first + 4);
    EXPECT_TRUE(keys[first].pressed);
    EXPECT_EQ(keys[first].keysym, static_cast<KeySym>(XK_Control_L));
    EXPECT_TRUE(keys[first + 1].pressed);
    EXPECT_EQ(keys[first + 1].keysym, static_cast<KeySym>(XK_v));
    EXPECT_NE(keys[first + 1].state & ControlMask, 0u);
    EXPECT_FALSE(keys[first + 2].pressed);
    EXPECT_EQ(keys[first + 2].keysym, static_cast<KeySym>(XK_v));
    EXPECT_FALSE(keys[first + 3].pressed);
    EXPECT_EQ(keys[first + 3].keysym, static_cast<KeySym>(XK_Control_L));
}

// A window of its own on an X display that has the keyboard focus and writes
// down the keys it receives. The connection is opened when the window is made,
// so it reads keys with the server's keymap of that moment.
class KeyRecordingWindow {
  public:
    // None when the display cannot be opened or the window is not shown.
    static std::unique_ptr<KeyRecordingWindow> open(const std::string& displayName) {
        Display* display = XOpenDisplay(displayName.c_str());
        if (!display) return nullptr;
        std::unique_ptr<KeyRecordingWindow> window(new KeyRecordingWindow(display));
        if (!window->focus()) return nullptr;
        return window;
    }
    ~KeyRecordingWindow() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    KeyRecordingWindow(const KeyRecordingWindow&) = delete;
    KeyRecordingWindow& operator=(const KeyRecordingWindow&) = delete;

    // Every key received so far.
    std::vector<ReceivedKey> keys() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            KeySym keysym = NoSymbol;
            char text[8];
            XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            keys_.push_back({event.type == KeyPress, keysym, event.xkey.state});
        }
        return keys_;
    }

    // Waits until at least `count` keys have arrived; then all of them.
    std::vector<ReceivedKey> waitForKeys(std::size_t count) {
        waitFor([&] { return keys().size() >= count; });
        return keys();
    }

  private:
    explicit KeyRecordingWindow(Display* display) : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display, window_);
        XSync(display, False);
    }

    // Waits until the window is shown, then gives it the focus.
    bool focus() {
        const bool mapped = waitFor([&] {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify) return true;
            }
            return false;
        });
        if (!mapped) return false;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        return true;
    }

    Display* display_;
    Window window_;
    std::vector<ReceivedKey> keys_;
};

} // namespace kolvane::test
