/*
 * Checks which key events a posted keystroke produces, seen from a real window on a virtual X
 * server. The tests that need the server start their own, point DISPLAY at it, open a recording
 * window and then post; they are skipped if it does not start. waitForKeys takes a running total,
 * not the number of new events, so later checks index into everything received so far. Two further
 * tests cover strokes that must be refused, where post returns false.
 */
#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include "support/KeyRecordingWindow.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace kolvane {
namespace {

TEST(XTestKeyEventPoster, PostsTheKeystrokeWithItsModifiersToTheFocusedWindow) {
    std::string reason;
    auto server = test::XvfbServer::start(reason);
    if (!server) GTEST_SKIP() << "No virtual X server for the keystroke: " << reason;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", server->display());

    auto window = test::KeyRecordingWindow::open(server->display());
    ASSERT_NE(window, nullptr);

    XTestKeyEventPoster poster;
    // Command-V: the V key of an ANSI keyboard, with Control, as Linux pastes.
    ASSERT_TRUE(poster.post({9, EventModifierFlags::command(), EventTap::annotatedSession}));
    // Four events: Control down, V down, V up, Control up.
    const auto keys = window->waitForKeys(4);
    EXPECT_EQ(keys.size(), 4u);
    test::expectControlV(keys);

    // Shift and Option as themselves, released in reverse order.
    ASSERT_TRUE(poster.post({0, EventModifierFlags::shift() | EventModifierFlags::option(), EventTap::hid}));
    // Ten is the first four plus six new ones: Shift, Option and A down at indexes 4 to 6, then A,
    // Option and Shift up at 7 to 9.
    const auto more = window->waitForKeys(10);
    ASSERT_EQ(more.size(), 10u);
    EXPECT_EQ(more[4].keysym, static_cast<KeySym>(XK_Shift_L));
    EXPECT_EQ(more[6].keysym, static_cast<KeySym>(XK_A));
    // An X key event carries the modifier state from just before it, so both modifiers must
    // already be down when A is pressed.
    EXPECT_NE(more[6].state & ShiftMask, 0u);
    EXPECT_NE(more[6].state & Mod1Mask, 0u);
    EXPECT_EQ(more[9].keysym, static_cast<KeySym>(XK_Shift_L));
}

// The server reads keys with its own keymap: a stroke named by its character
// takes the server's key for it, wherever the virtual key code would point.
TEST(XTestKeyEventPoster, ACharacterTakesTheKeyOfTheServersOwnKeymap) {
    std::string reason;
    auto server = test::XvfbServer::start(reason);
    if (!server) GTEST_SKIP() << "No virtual X server for the keystroke: " << reason;
    if (!server->setKeyboardLayout({"-layout", "us", "-variant", "dvorak"}, reason))
        GTEST_SKIP() << "The server's layout cannot be set: " << reason;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", server->display());
    auto window = test::KeyRecordingWindow::open(server->display());
    ASSERT_NE(window, nullptr);

    struct Case {
        const char* name;
        KeyStroke stroke;
        KeySym received;
    };
    // The last case falls back to the virtual key code: with no key for the character, code 9
    // decides and gives "k".
    const Case cases[] = {
        // On Dvorak the ANSI V key (9) types "k"; "v" sits on the ANSI "." key.
        {"v by its character", {9, EventModifierFlags::command(), EventTap::annotatedSession, U'v'}, XK_v},
        {"v by its virtual key code", {9, EventModifierFlags::command(), EventTap::annotatedSession}, XK_k},
        {"a character the server has no key for", {9, EventModifierFlags::command(), EventTap::hid, U'ж'}, XK_k},
    };
    std::size_t received = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(XTestKeyEventPoster().post(c.stroke));
        // Each stroke adds Control down, key down, key up and Control up. In the second case
        // received becomes 8, so keys[4] is its Control press and keys[5] its key press.
        received += 4;
        const auto keys = window->waitForKeys(received);
        ASSERT_EQ(keys.size(), received);
        const auto& press = keys[received - 3];
        EXPECT_TRUE(press.pressed);
        EXPECT_EQ(press.keysym, c.received);
        EXPECT_NE(press.state & ControlMask, 0u);
        EXPECT_EQ(keys[received - 4].keysym, static_cast<KeySym>(XK_Control_L));
    }
}

TEST(XTestKeyEventPoster, WithoutADisplayNothingIsPosted) {
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", std::nullopt);
    XTestKeyEventPoster poster;
    EXPECT_FALSE(poster.post({9, EventModifierFlags::command(), EventTap::annotatedSession}));
}

TEST(XTestKeyEventPoster, AKeyThatNoPCKeyboardHasIsNotPosted) {
    // 52 would fit in a byte and 300 would not; both must come back as false rather than be posted
    // as some other key.
    XTestKeyEventPoster poster;
    EXPECT_FALSE(poster.post({52, {}, EventTap::hid}));
    EXPECT_FALSE(poster.post({300, {}, EventTap::hid}));
}

} // namespace
} // namespace kolvane
