#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "support/KeyRecordingWindow.hpp"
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

} // namespace
} // namespace kolvane
