#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "support/KeyRecordingWindow.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/XvfbServer.hpp"

#include <X11/keysym.h>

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
        {"French here, German on the desktop", "fr", {"-layout", "de"}},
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
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_TRUE(keys[0].pressed);
        EXPECT_EQ(keys[0].keysym, static_cast<KeySym>(XK_Control_L));
        EXPECT_TRUE(keys[1].pressed);
        EXPECT_EQ(keys[1].keysym, static_cast<KeySym>(XK_v));
        EXPECT_NE(keys[1].state & ControlMask, 0u);
        EXPECT_FALSE(keys[2].pressed);
        EXPECT_EQ(keys[2].keysym, static_cast<KeySym>(XK_v));
        EXPECT_FALSE(keys[3].pressed);
        EXPECT_EQ(keys[3].state & ControlMask, ControlMask);
    }
}

} // namespace
} // namespace kolvane
