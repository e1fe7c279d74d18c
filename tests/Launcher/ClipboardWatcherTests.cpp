#include "KolvaneKit/Extensions/Pasteboard+Additions.hpp"
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"
#include "Platform/AppKit/PasteboardType.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "launcher/ClipboardWatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kolvane::launcher {
namespace {

class LauncherClipboardWatcherTest : public testing::Test {
  protected:
    LauncherClipboardWatcherTest() { Pasteboard::setGeneral(watcher.pasteboard()); }
    ~LauncherClipboardWatcherTest() override { Pasteboard::setGeneral(nullptr); }

    std::shared_ptr<InMemoryPasteboardBackend> backend = std::make_shared<InMemoryPasteboardBackend>();
    std::atomic<int> changes{0};
    ClipboardWatcher watcher{backend, [this] { ++changes; }};
};

TEST_F(LauncherClipboardWatcherTest, ReportsEachCopyOnceWithItsText) {
    EXPECT_FALSE(watcher.takeChange());
    copyToClipboard("first");
    EXPECT_GT(changes, 0);
    EXPECT_EQ(watcher.takeChange(), (OutputLine{"clipboard", {{"action", "copy"}, {"text", "first"}}}));
    EXPECT_FALSE(watcher.takeChange());
    // The real back end still gets the text.
    EXPECT_EQ(backend->plainText(), "first");

    // The same text copied again is a copy of its own.
    copyToClipboard("first");
    EXPECT_EQ(watcher.takeChange(), (OutputLine{"clipboard", {{"action", "copy"}, {"text", "first"}}}));
    // Two copies before anyone looks show the newer contents once.
    copyToClipboard("second");
    copyToClipboard("third");
    EXPECT_EQ(watcher.takeChange(), (OutputLine{"clipboard", {{"action", "copy"}, {"text", "third"}}}));
    EXPECT_FALSE(watcher.takeChange());
}

TEST_F(LauncherClipboardWatcherTest, ReportsAClear) {
    copyToClipboard("text");
    watcher.takeChange();
    Pasteboard::general()->clearContents();
    EXPECT_EQ(watcher.takeChange(), (OutputLine{"clipboard", {{"action", "clear"}}}));
    EXPECT_EQ(backend->plainText(), std::nullopt);
}

TEST(LauncherClipboardWatcher, UsesTheDesktopOnlyWithADisplay) {
    // Tests run without a display unless the machine has one.
    const bool display = ProcessInfo::environment("DISPLAY") || ProcessInfo::environment("WAYLAND_DISPLAY");
    auto backend = ClipboardWatcher::platformBackend();
    EXPECT_EQ(dynamic_cast<InMemoryPasteboardBackend*>(backend.get()) == nullptr, display);
}

} // namespace
} // namespace kolvane::launcher
