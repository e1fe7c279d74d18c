/*
 * Checks which lines a LauncherAppManager hands to its screen for toasts, the window, the HUD and
 * errors. A toast's show line arrives during the call itself, while its later changes and its
 * hiding are looked at after the main queue has been drained. The tests therefore call the
 * manager, drain where needed and compare what the screen kept.
 */
#include "Platform/Dispatch/DispatchMain.hpp"
#include "launcher/LauncherAppManager.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane::launcher {
namespace {

// Keeps what the launcher's services show.
class RecordingScreen final : public Screen {
  public:
    void show(OutputLine line) override { lines.push_back(std::move(line)); }
    void render(KolvaneViewState) override {}
    void renderFailed(ErrorPtr) override {}

    std::vector<OutputLine> lines; // main thread only
};

class LauncherToastTest : public testing::Test {
  protected:
    // Runs what an earlier test may have left queued, so that it does not run in this test's own
    // drains.
    void SetUp() override { drainMainQueue(); }

    // Declared before the manager, whose initializer uses it.
    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
    LauncherAppManager manager{screen};
};

TEST_F(LauncherToastTest, ChangesMadeTogetherShowAsOneLine) {
    auto toast = manager.showToast(ToastStyle::animated, "Loading", std::nullopt);
    toast->setStyle(ToastStyle::success);
    toast->setTitle("Loaded");
    toast->setMessage("3 items");
    EXPECT_EQ(toast->title(), "Loaded");
    drainMainQueue();
    // One line for the show, with the title as it was then, and one for the three setters
    // together.
    ASSERT_EQ(screen->lines.size(), 2u);
    EXPECT_EQ(screen->lines[0],
              (OutputLine{"toast", {{"action", "show"}, {"id", 1}, {"style", "animated"}, {"title", "Loading"}}}));
    EXPECT_EQ(
        screen->lines[1],
        (OutputLine{
            "toast",
            {{"action", "change"}, {"id", 1}, {"style", "success"}, {"title", "Loaded"}, {"message", "3 items"}}}));
}

TEST_F(LauncherToastTest, HidesOnceFromAnyThreadAfterItsLastChange) {
    auto toast = manager.showToast(ToastStyle::success, "Saved", "note.txt");
    toast->setTitle("Saved again");
    // The join ends both calls before the drain, so their order against it is fixed.
    std::thread([toast] {
        toast->hide();
        toast->hide();
    }).join();
    drainMainQueue();
    toast->hide();
    toast->setTitle("too late");
    drainMainQueue();
    // Show, change and hide: the repeated hides and the late title add nothing.
    ASSERT_EQ(screen->lines.size(), 3u);
    EXPECT_EQ(screen->lines[1].fields.at("action"), Value("change"));
    EXPECT_EQ(screen->lines[2], (OutputLine{"toast", {{"action", "hide"}, {"id", 1}}}));
}

TEST_F(LauncherToastTest, ANewToastReplacesTheShownOne) {
    // Held weakly, so that the test itself does not keep the first toast alive.
    std::weak_ptr<CommandToast> first = manager.showToast(ToastStyle::success, "One", std::nullopt);
    EXPECT_FALSE(first.expired());
    auto second = manager.showToast(ToastStyle::failure, "Two", std::nullopt);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(screen->lines.back().fields.at("id"), Value(2));
}

TEST_F(LauncherToastTest, OtherServicesShowAsTheirOwnLines) {
    manager.closeWindow(false);
    manager.showHUD("Opened");
    manager.showError(std::make_shared<KolvaneError>("Disk full"), "Could not save");
    ASSERT_EQ(screen->lines.size(), 3u);
    EXPECT_EQ(screen->lines[0], (OutputLine{"closeWindow", {{"animated", false}}}));
    EXPECT_EQ(screen->lines[1], (OutputLine{"hud", {{"text", "Opened"}}}));
    EXPECT_EQ(screen->lines[2],
              (OutputLine{"error", {{"source", "launcher"}, {"title", "Could not save"}, {"message", "Disk full"}}}));
}

} // namespace
} // namespace kolvane::launcher
