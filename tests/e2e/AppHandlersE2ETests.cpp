// The app handlers through `kolvane run --json` as a real process: toasts, a
// copy, timers and local storage that a second run of the command reads back.
#include "LauncherProcess.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/app-storage";

std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

TEST(AppHandlersE2E, ToastsCopiesTimersAndItemsThatOutliveTheRun) {
    // Folders of this test alone, so the items start empty however often it runs.
    TemporaryDirectory home;
    ScopedEnvironment environment;
    for (const auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.set(name, (home.path() / name).string());
    const std::string logs[] = {
        R"({} – [1,{"nested":true}] – undefined – {"runs":1})",
        R"({"runs":1} – [2,{"nested":true}] – undefined – {"runs":2})",
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto number = std::to_string(run);
        // A cleared timer that still ran would keep the run going until this timeout.
        auto result = runLauncher({"run", kFixture.string(), "--json", "--timeout", "20"});
        ASSERT_EQ(result.termination.status, 0) << allText(result);
        const std::vector<ValueMap> expected = {
            {{"type", "toast"}, {"action", "show"}, {"id", 1}, {"style", "animated"}, {"title", "Run " + number}},
            {{"type", "toast"},
             {"action", "change"},
             {"id", 1},
             {"style", "success"},
             {"title", "Run " + number},
             {"message", "stored"}},
            {{"type", "clipboard"}, {"action", "copy"}, {"text", "run " + number}},
            {{"type", "toast"},
             {"action", "show"},
             {"id", 2},
             {"style", "success"},
             {"title", "Copied to clipboard"},
             {"message", "run " + number}},
            {{"type", "log"}, {"level", "info"}, {"message", logs[run - 1]}},
            {{"type", "exit"}, {"status", 0}, {"reason", "finished"}},
        };
        // The handlers answer before their main-thread work runs, so a toast change and
        // the copy that the command asks for next may show in either order.
        EXPECT_THAT(result.lines, ::testing::UnorderedElementsAreArray(expected)) << result.termination.output;
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back(), expected.back()) << result.termination.output;
    }
}

} // namespace
} // namespace kolvane::test
