#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace kolvane {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct KeyRecord {
    bool pressed;
    KeySym keysym;
    unsigned state;
};

// A window of our own on the virtual display that has the keyboard focus and
// writes down the keys it receives.
class FocusedWindow {
  public:
    explicit FocusedWindow(Display* display) : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display, window_);
        XSync(display, False);
    }
    ~FocusedWindow() { XDestroyWindow(display_, window_); }

    // Waits until the window is shown, then gives it the focus.
    bool focus() {
        bool mapped = test::waitFor([&] {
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

    std::vector<KeyRecord> keys() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const KeySym keysym = XLookupKeysym(&event.xkey, 0);
            keys_.push_back({event.type == KeyPress, keysym, event.xkey.state});
        }
        return keys_;
    }

  private:
    Display* display_;
    Window window_;
    std::vector<KeyRecord> keys_;
};

TEST(XTestKeyEventPoster, PostsTheKeystrokeWithItsModifiersToTheFocusedWindow) {
    std::string reason;
    auto server = test::XvfbServer::start(reason);
    if (!server) GTEST_SKIP() << "No virtual X server for the keystroke: " << reason;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", server->display());

    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(server->display().c_str()));
    ASSERT_NE(display, nullptr);
    FocusedWindow window(display.get());
    ASSERT_TRUE(window.focus());

    XTestKeyEventPoster poster;
    // Command-V: the V key of an ANSI keyboard, with Control, as Linux pastes.
    ASSERT_TRUE(poster.post({9, EventModifierFlags::command(), EventTap::annotatedSession}));
    ASSERT_TRUE(test::waitFor([&] {
        auto keys = window.keys();
        return keys.size() >= 4;
    }));
    const auto keys = window.keys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_TRUE(keys[0].pressed);
    EXPECT_EQ(keys[0].keysym, static_cast<KeySym>(XK_Control_L));
    EXPECT_TRUE(keys[1].pressed);
    EXPECT_EQ(keys[1].keysym, static_cast<KeySym>(XK_v));
    EXPECT_NE(keys[1].state & ControlMask, 0u);
    EXPECT_FALSE(keys[2].pressed);
    EXPECT_EQ(keys[2].keysym, static_cast<KeySym>(XK_v));
    EXPECT_FALSE(keys[3].pressed);
    EXPECT_EQ(keys[3].keysym, static_cast<KeySym>(XK_Control_L));

    // Shift and Option as themselves, released in reverse order.
    ASSERT_TRUE(poster.post({0, EventModifierFlags::shift() | EventModifierFlags::option(), EventTap::hid}));
    ASSERT_TRUE(test::waitFor([&] { return window.keys().size() >= 10; }));
    const auto more = window.keys();
    ASSERT_EQ(more.size(), 10u);
    EXPECT_EQ(more[4].keysym, static_cast<KeySym>(XK_Shift_L));
    EXPECT_EQ(more[6].keysym, static_cast<KeySym>(XK_a));
    EXPECT_NE(more[6].state & ShiftMask, 0u);
    EXPECT_NE(more[6].state & Mod1Mask, 0u);
    EXPECT_EQ(more[9].keysym, static_cast<KeySym>(XK_Shift_L));
}

TEST(XTestKeyEventPoster, WithoutADisplayNothingIsPosted) {
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", std::nullopt);
    XTestKeyEventPoster poster;
    EXPECT_FALSE(poster.post({9, EventModifierFlags::command(), EventTap::annotatedSession}));
}

TEST(XTestKeyEventPoster, AKeyThatNoPCKeyboardHasIsNotPosted) {
    XTestKeyEventPoster poster;
    EXPECT_FALSE(poster.post({52, {}, EventTap::hid}));
    EXPECT_FALSE(poster.post({300, {}, EventTap::hid}));
}

} // namespace
} // namespace kolvane
