/*
 * Tests performing, toggling and failing of system hot keys, pasting by a posted keystroke, and
 * handlers attached to menu items. The hot-key and paste tests share one fixture that puts an
 * in-memory hot-key backend and a recording key poster in place of the desktop's, so each test
 * sets up the backend, makes a call, then reads what was changed, posted or logged. Work put off
 * to the main queue runs only when a test drains it, which is how the tests look at the state
 * before and after a restore. The event and menu-item tests need no fixture.
 */
#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Keyboard/Event+Keyboard.hpp"
#include "KolvaneKit/Keyboard/MenuItem+ActionHandler.hpp"
#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"
#include "KolvaneKit/Keyboard/SymbolicHotkey.hpp"
#include "KolvaneKit/Logging/FileLogTap.hpp"
#include "Platform/AppKit/InMemorySymbolicHotKeyBackend.hpp"
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"

#include <atomic>
#include <thread>

namespace kolvane {
namespace {

// Taken at namespace scope because the logger of a file is made once: one made before the tap
// existed would record nothing here.
const auto hotkeyLog = test::FileLogTap::recorder("SymbolicHotkey.cpp");

// The second and third numbers come back in the posted keystroke as key code 49 and the Command
// flag.
constexpr SymbolicHotKeyBackend::Value kSpotlightValue{' ', 49, 0x100000};

// The desktop's hot keys and keystrokes replaced by fakes, with the main queue
// drained before and after so that no restore leaks between tests.
class HotkeyTest : public test::FixedLayoutTest {
  protected:
    // The queue is drained before the fakes go in, so that a block left over from earlier cannot
    // change or post to them. The recorder lives as long as the process, so its present length is
    // kept to tell this test's lines from older ones.
    void SetUp() override {
        FixedLayoutTest::SetUp();
        drainMainQueue();
        SymbolicHotKeyBackend::setSharedForTesting(backend);
        KeyEventPoster::setSharedForTesting(poster);
        logged_ = hotkeyLog->calls().size();
    }
    // Settling comes first, while the fakes are still installed: a restore that is still pending
    // then reaches the fake backend and not the desktop's.
    void TearDown() override {
        settle();
        SymbolicHotKeyBackend::setSharedForTesting(nullptr);
        KeyEventPoster::setSharedForTesting(nullptr);
        FixedLayoutTest::TearDown();
    }

    // Runs the main queue until a block given now for 0.1 s later has run, so
    // that anything due before it (a 0.02 s restore) has run too.
    void settle() {
        // The block shares ownership of the flag, so it may still run after this method has given
        // up waiting and returned.
        auto marker = std::make_shared<std::atomic<bool>>(false);
        mainAsync(0.1, [marker] { *marker = true; });
        ASSERT_TRUE(drainMainQueueUntil([&] { return marker->load(); }));
    }

    // Returns the messages logged since SetUp and checks that each is an error. It does not move
    // the starting point, so a second call in the same test returns the earlier lines again.
    std::vector<std::string> newErrorLines() const {
        std::vector<std::string> lines;
        auto calls = hotkeyLog->calls();
        for (auto it = calls.begin() + std::ptrdiff_t(logged_); it != calls.end(); ++it) {
            EXPECT_EQ(it->level, Logger::Level::error);
            lines.push_back(it->message);
        }
        return lines;
    }

    // GoogleTest builds a new fixture object for each test, so the hot keys, recorded changes and
    // posted keystrokes start fresh every time.
    std::shared_ptr<InMemorySymbolicHotKeyBackend> backend = std::make_shared<InMemorySymbolicHotKeyBackend>();
    std::shared_ptr<RecordingKeyEventPoster> poster = std::make_shared<RecordingKeyEventPoster>();
    std::size_t logged_ = 0;
};

// The hot key is still enabled when perform returns, because the restore waits on the main queue.
// Draining it gives the second change, so the backend records 64 on, then 64 off.
TEST_F(HotkeyTest, PerformingADisabledHotkeyEnablesItForTheKeystrokeOnly) {
    backend->define(64, kSpotlightValue, false);
    ASSERT_TRUE(SymbolicHotkey::spotlight.perform().has_value());
    EXPECT_TRUE(SymbolicHotkey::spotlight.isEnabled());
    const auto posted = poster->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].stroke, (KeyStroke{49, EventModifierFlags::command(), EventTap::hid}));

    ASSERT_TRUE(drainMainQueueUntil([&] { return !SymbolicHotkey::spotlight.isEnabled(); }));
    EXPECT_EQ(backend->changes(), (std::vector<std::pair<std::uint32_t, bool>>{{64, true}, {64, false}}));
    EXPECT_TRUE(newErrorLines().empty());
}

// Here 0x40000 must come out as Control. Settling gives a mistaken restore the time to show up,
// and the empty change list proves that the backend was not asked to enable a key that was enabled
// already.
TEST_F(HotkeyTest, PerformingAnEnabledHotkeyLeavesItEnabled) {
    backend->define(79, {0, 123, 0x40000}, true);
    ASSERT_TRUE(SymbolicHotkey::spaceLeft.perform().has_value());
    ASSERT_EQ(poster->posted().size(), 1u);
    EXPECT_EQ(poster->posted()[0].stroke, (KeyStroke{123, EventModifierFlags::control(), EventTap::hid}));
    settle();
    EXPECT_TRUE(SymbolicHotkey::spaceLeft.isEnabled());
    EXPECT_TRUE(backend->changes().empty());
}

TEST_F(HotkeyTest, AHotkeyWithoutAValueIsLoggedAndSkipped) {
    backend->define(2, {}, false);
    // With no value query answered, the lookup fails at the key code. The caller still gets
    // success; the two log lines are the only sign, and the hot key is never enabled for a
    // keystroke that cannot be made.
    backend->answerValueQueries(0);
    ASSERT_TRUE(SymbolicHotkey::commandShiftTab.perform().has_value());
    EXPECT_EQ(newErrorLines(), (std::vector<std::string>{"Cannot get key code for symbolic hotkey with identifier 2",
                                                         "Cannot get values for symbolic hotkey"}));
    EXPECT_TRUE(poster->posted().empty());
    EXPECT_TRUE(backend->changes().empty());
    EXPECT_FALSE(SymbolicHotkey::commandShiftTab.isEnabled());
}

TEST_F(HotkeyTest, AHotkeyWhoseFlagsCannotBeReadIsLoggedAndSkipped) {
    backend->define(1, {0, 48, 0x100000}, true);
    // One answered query is enough for the key code, so the failure moves on to the modifier
    // flags.
    backend->answerValueQueries(1);
    ASSERT_TRUE(SymbolicHotkey::commandTab.perform().has_value());
    EXPECT_EQ(newErrorLines(),
              (std::vector<std::string>{"Cannot get modifier flags for symbolic hotkey with identifier 1",
                                        "Cannot get values for symbolic hotkey"}));
    EXPECT_TRUE(poster->posted().empty());
}

TEST_F(HotkeyTest, FailuresOfPerformAreTheirOwn) {
    // Enabling fails: nothing is posted and nothing is restored.
    backend->define(81, {0, 124, 0x40000}, false);
    // The enabling step comes before the keystroke, so its failure leaves nothing to post and
    // nothing to undo.
    backend->setFailsToEnable(true);
    auto performed = SymbolicHotkey::spaceRight.perform();
    ASSERT_FALSE(performed.has_value());
    EXPECT_EQ(performed.error().localizedDescription(), "Cannot enable symbolic hotkey");
    EXPECT_TRUE(poster->posted().empty());

    // The keystroke cannot be made: the hot key is still disabled again.
    backend->setFailsToEnable(false);
    // Now enabling works and posting fails. The error is returned at once while the hot key is
    // still enabled, and the restore on the main queue must disable it even so.
    poster->setFailing(true);
    performed = SymbolicHotkey::spaceRight.perform();
    ASSERT_FALSE(performed.has_value());
    EXPECT_EQ(performed.error().localizedDescription(), "Cannot post key event");
    EXPECT_TRUE(SymbolicHotkey::spaceRight.isEnabled());
    ASSERT_TRUE(drainMainQueueUntil([&] { return !SymbolicHotkey::spaceRight.isEnabled(); }));

    // A restore that fails is dropped.
    poster->setFailing(false);
    // The hot key is disabled again at this point, so perform enables it and schedules a restore.
    // That restore runs after perform has returned success, so its failure has no caller to go to
    // and the key stays enabled.
    backend->setFailsToDisable(true);
    EXPECT_TRUE(SymbolicHotkey::spaceRight.perform().has_value());
    settle();
    EXPECT_TRUE(SymbolicHotkey::spaceRight.isEnabled());
}

// Both starting states are tried, so that each toggle goes through enabling and disabling in
// either order.
TEST_F(HotkeyTest, ToggleTwiceRestoresTheState) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        backend->define(64, kSpotlightValue, enabled);
        ASSERT_TRUE(SymbolicHotkey::spotlight.toggle().has_value());
        EXPECT_EQ(SymbolicHotkey::spotlight.isEnabled(), !enabled);
        ASSERT_TRUE(SymbolicHotkey::spotlight.toggle().has_value());
        EXPECT_EQ(SymbolicHotkey::spotlight.isEnabled(), enabled);
    }
    // The last round of the loop left the hot key enabled, so this toggle has to disable it and
    // returns the error of that step.
    backend->setFailsToDisable(true);
    auto toggled = SymbolicHotkey::spotlight.toggle();
    ASSERT_FALSE(toggled.has_value());
    EXPECT_EQ(toggled.error().localizedDescription(), "Cannot disable symbolic hotkey");
}

TEST_F(HotkeyTest, TheDesktopBackendReportsEveryOperationAsFailed) {
    // Passing null takes the fake away and brings back the desktop's own backend, while the
    // recording poster stays in place.
    SymbolicHotKeyBackend::setSharedForTesting(nullptr);
    const SymbolicHotkey hotkey{64};
    EXPECT_FALSE(hotkey.isEnabled());
    EXPECT_EQ(hotkey.enable().error().localizedDescription(), "Cannot enable symbolic hotkey");
    EXPECT_EQ(hotkey.disable().error().localizedDescription(), "Cannot disable symbolic hotkey");
    // This backend reports the hot key as disabled, so toggle tries to enable it and fails with
    // the enabling error.
    EXPECT_EQ(hotkey.toggle().error().localizedDescription(), "Cannot enable symbolic hotkey");
    // Perform stops at the missing key code, which it logs and skips, before it gets to the
    // enabling that would have failed.
    EXPECT_TRUE(hotkey.perform().has_value());
    EXPECT_EQ(newErrorLines(), (std::vector<std::string>{"Cannot get key code for symbolic hotkey with identifier 64",
                                                         "Cannot get values for symbolic hotkey"}));
    EXPECT_TRUE(poster->posted().empty());
}

using Paste = HotkeyTest;

TEST_F(Paste, FromABackgroundThreadPostsLaterOnTheMainThread) {
    // The join proves that the call does not wait for the main thread: this thread is the main one
    // and is blocked here, so a paste that waited for it would hang.
    std::thread([] { pasteFromClipboard(); }).join();
    // Nothing drained the main queue yet: the call returned before posting.
    EXPECT_TRUE(poster->posted().empty());
    ASSERT_TRUE(drainMainQueueUntil([&] { return !poster->posted().empty(); }));
    const auto posted = poster->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].stroke, (KeyStroke{9, EventModifierFlags::command(), EventTap::annotatedSession, U'v'}));
    EXPECT_TRUE(posted[0].onMainThread);
}

// Three layouts give three identical keystrokes. If the key code were looked up in this process's
// layout, it would differ from 9 on Dvorak.
TEST_F(Paste, NamesTheKeyByItsCharacterWhateverThisProcesssLayout) {
    drainMainQueue(); // makes this thread the main thread
    // The desktop finds the key for "v" in its own keymap; the ANSI V key serves
    // only where it has none. What this process takes the layout to be plays no part.
    const KeyStroke paste{9, EventModifierFlags::command(), EventTap::annotatedSession, U'v'};
    for (auto layout : {"us(dvorak)", "fr", "ru"}) {
        SCOPED_TRACE(layout);
        useLayout(layout);
        pasteFromClipboard();
        ASSERT_FALSE(poster->posted().empty());
        EXPECT_EQ(poster->posted().back().stroke, paste);
    }
    EXPECT_EQ(poster->posted().size(), 3u);
    // A failed post is not reported.
    poster->setFailing(true);
    // The failing poster records nothing, so the count stays at the three from the loop.
    pasteFromClipboard();
    EXPECT_EQ(poster->posted().size(), 3u);
}

// Caps Lock is set on the event but must drop out of the result, leaving Command alone. The
// carriage return is read as the Return key.
TEST(EventHelpers, ReadModifierKeysAndKeyEquivalents) {
    const Event event{Event::Type::keyDown, 36, EventModifierFlags::command() | EventModifierFlags::capsLock(), "\r",
                      "\r"};
    EXPECT_EQ(modifierKeys(event), ModifierKeys::command());
    EXPECT_EQ(keyEquivalent(event), KeyEquivalent::return_);
}

// A handler is carried by a target and an action name that makeMenuItem sets together, and
// clearing the handler removes both.
TEST(MenuItemActionHandler, ClicksCallTheHandlerUntilItIsCleared) {
    int clicks = 0;
    MenuItem* clicked = nullptr;
    auto item = makeMenuItem("Open", [&](MenuItem& sender) {
        ++clicks;
        clicked = &sender;
    });
    EXPECT_EQ(item->title(), "Open");
    EXPECT_EQ(item->keyEquivalent(), "");
    EXPECT_EQ(item->action(), "itemClicked:");
    ASSERT_NE(item->target(), nullptr);
    ASSERT_TRUE(actionHandler(*item));
    item->performClick();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clicked, item.get());

    // A new handler replaces the old one.
    int others = 0;
    // Only the new counter moves on the next click, so the first handler was replaced and not
    // added to.
    setActionHandler(*item, [&](MenuItem&) { ++others; });
    item->performClick();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(others, 1);

    setActionHandler(*item, nullptr);
    EXPECT_FALSE(actionHandler(*item));
    EXPECT_EQ(item->target(), nullptr);
    EXPECT_EQ(item->action(), std::nullopt);
    item->performClick();
    EXPECT_EQ(others, 1);
}

// The handler is the item's own Action, whatever the item's target is now.
TEST(MenuItemActionHandler, TheHandlerIsTheItemsOwnActionWhateverItsTarget) {
    // Counts the clicks that are sent to a target other than the item's own.
    struct OtherTarget final : MenuItem::Target {
        void perform(std::string_view, MenuItem&) override { ++performed; }
        int performed = 0;
    };
    int clicks = 0;
    auto item = makeMenuItem("Open", [&](MenuItem&) { ++clicks; });
    auto other = std::make_shared<OtherTarget>();
    // Changing the target redirects clicks but must not lose the handler, which is still found and
    // can be called directly.
    item->setTarget(other);
    auto handler = actionHandler(*item);
    ASSERT_TRUE(handler);
    handler(*item);
    EXPECT_EQ(clicks, 1);
    item->performClick(); // the click goes to the new target
    EXPECT_EQ(other->performed, 1);
    EXPECT_EQ(clicks, 1);
    // Unlike clearing the handler, taking the target away leaves the handler in place.
    item->setTarget(nullptr);
    EXPECT_TRUE(actionHandler(*item));

    // An item pointed at another item's Action has no handler of its own.
    auto borrower = MenuItem::make("Borrower", "itemClicked:");
    auto lender = makeMenuItem("Lender", [&](MenuItem&) { ++clicks; });
    // The click on the borrower runs the lender's block, which takes the count from 1 to 2, yet
    // the borrower must not report that block as its own handler.
    borrower->setTarget(lender->target());
    EXPECT_FALSE(actionHandler(*borrower));
    borrower->performClick();
    EXPECT_EQ(clicks, 2);
}

TEST(MenuItemActionHandler, PlainItemsHaveNoHandler) {
    auto plain = MenuItem::make("Quit");
    EXPECT_EQ(plain->action(), std::nullopt);
    EXPECT_FALSE(actionHandler(*plain));
    // An action name alone is kept as given but does not count as a handler.
    auto withAction = MenuItem::make("Copy", "copy:");
    EXPECT_EQ(withAction->action(), "copy:");
    EXPECT_EQ(withAction->target(), nullptr);
    EXPECT_EQ(withAction->keyEquivalent(), "");
    EXPECT_FALSE(actionHandler(*withAction));
    withAction->performClick(); // no target: nothing happens
}

} // namespace
} // namespace kolvane
