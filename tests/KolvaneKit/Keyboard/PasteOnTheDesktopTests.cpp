#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "support/KeyRecordingWindow.hpp"
#include "support/KeyboardGroup.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/XvfbServer.hpp"

namespace kolvane {
namespace {

// A real X server whose keyboard layout differs from the one this process works
// with: what reaches the focused window must still be Control-V.
class PasteOnTheDesktop : public test::FixedLayoutTest {
  protected:
    void SetUp() override {
        FixedLayoutTest::SetUp();
        server_ = test::XvfbServer::start(reason_);
        if (!server_) GTEST_SKIP() << "No virtual X server to paste into: " << reason_;
        environment_.set("DISPLAY", server_->display());
        KeyEventPoster::setSharedForTesting(nullptr); // the XTest poster
        drainMainQueue();                             // makes this thread the main thread: the paste posts at once
    }

    std::unique_ptr<test::XvfbServer> server_;
    std::string reason_;
    test::ScopedEnvironment environment_;
};

TEST_F(PasteOnTheDesktop, TheDesktopReceivesControlVWhateverThisProcesssLayout) {
    struct Case {
        const char* name;
        std::string processLayout;
        std::vector<std::string> serverLayout; // setxkbmap's arguments
    };
    const Case cases[] = {
        // This process would put "v" on the ANSI "." key, which types "." on the desktop.
        {"Dvorak here, US on the desktop", "us(dvorak)", {"-layout", "us"}},
        // This process would press the ANSI V key, which types "k" on the desktop.
        {"US here, Dvorak on the desktop", "us", {"-layout", "us", "-variant", "dvorak"}},
        // A layout whose ANSI V key types another letter.
        {"French here, BÉPO on the desktop", "fr", {"-layout", "fr", "-variant", "bepo"}},
        // Control is a key that the desktop's modifier mapping counts as Control.
        {"Control on the Caps Lock key", "us", {"-layout", "us", "-option", "ctrl:swapcaps"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!server_->setKeyboardLayout(c.serverLayout, reason_))
            GTEST_SKIP() << "The desktop's layout cannot be set: " << reason_;
        auto window = test::KeyRecordingWindow::open(server_->display());
        ASSERT_NE(window, nullptr);
        useLayout(c.processLayout);

        pasteFromClipboard();

        const auto keys = window->waitForKeys(4);
        EXPECT_EQ(keys.size(), 4u);
        test::expectControlV(keys);
    }
}

// A desktop with two layouts, each made the active one in turn as its layout
// switcher does: the key pressed is the one that types "v" in the active layout;
// where that layout has none, another layout's, pressed with that layout made
// active for the keystroke, and the layout that was active is put back after it.
TEST_F(PasteOnTheDesktop, TheDesktopReceivesControlVInWhicheverOfItsLayoutsIsActive) {
    struct Case {
        const char* name;
        std::vector<std::string> serverLayout; // setxkbmap's arguments
        int activeGroup;
        int pressGroup; // the group active while V is down
    };
    const std::vector<std::string> usThenDvorak = {"-layout", "us,us", "-variant", ",dvorak"};
    const std::vector<std::string> dvorakThenUS = {"-layout", "us,us", "-variant", "dvorak,"};
    const std::vector<std::string> russianThenUS = {"-layout", "ru,us"};
    const Case cases[] = {
        {"US and Dvorak, US active", usThenDvorak, 0, 0},
        // The US "v" key types "k" on Dvorak.
        {"US and Dvorak, Dvorak active", usThenDvorak, 1, 1},
        {"Dvorak and US, Dvorak active", dvorakThenUS, 0, 0},
        // The Dvorak "v" key types "." on US.
        {"Dvorak and US, US active", dvorakThenUS, 1, 1},
        // Russian has no "v": the US layout is made active for the keystroke.
        // (Xlib reads Control with its Cyrillic key as the "v" of the US
        // group, but a client need not.)
        {"Russian and US, Russian active", russianThenUS, 0, 1},
        {"Russian and US, US active", russianThenUS, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!server_->setKeyboardLayout(c.serverLayout, reason_))
            GTEST_SKIP() << "The desktop's layout cannot be set: " << reason_;
        ASSERT_TRUE(test::lockKeyboardGroup(server_->display(), c.activeGroup));
        auto window = test::KeyRecordingWindow::open(server_->display());
        ASSERT_NE(window, nullptr);

        pasteFromClipboard();

        const auto keys = window->waitForKeys(4);
        EXPECT_EQ(keys.size(), 4u);
        test::expectControlV(keys);
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(XkbGroupForCoreState(keys[1].state), static_cast<unsigned>(c.pressGroup));
        EXPECT_EQ(test::activeKeyboardGroup(server_->display()), c.activeGroup);
    }
}

} // namespace
} // namespace kolvane
