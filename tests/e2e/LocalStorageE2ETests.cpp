// Local storage through `kolvane run` as real processes: launchers that write at
// once lose none of each other's items, and a launcher killed during a write
// leaves the item as one whole version.
#include "LauncherProcess.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/storage-writers";

// The messages the command logged, in order.
std::vector<std::string> logMessages(const LauncherResult& result) {
    std::vector<std::string> messages;
    for (const auto& line : result.linesOf("log"))
        if (auto found = line.find("message"); found != line.end() && found->second.asString())
            messages.push_back(*found->second.asString());
    return messages;
}

LauncherResult runCommand(const std::string& command) {
    return runLauncher({"run", kFixture.string(), "--command", command, "--json", "--timeout", "120"});
}

// Folders of the test alone, so the items start empty however often it runs.
class LocalStorageE2E : public testing::Test {
  protected:
    void SetUp() override {
        for (const auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.set(name, (home.path() / name).string());
    }

    TemporaryDirectory home;
    ScopedEnvironment environment;
};

TEST_F(LocalStorageE2E, TwentyLaunchersWritingAtOnceLoseNoWrite) {
    constexpr int kLaunchers = 20;
    std::vector<LauncherResult> results(kLaunchers);
    {
        std::vector<std::jthread> launchers;
        for (int i = 0; i < kLaunchers; ++i)
            launchers.emplace_back([&results, i] { results[i] = runCommand("write"); });
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
        const auto messages = logMessages(result);
        ASSERT_EQ(messages.size(), 1u) << result.termination.output;
        EXPECT_TRUE(messages[0].starts_with("wrote ")) << messages[0];
    }
    auto count = runCommand("count");
    ASSERT_EQ(count.termination.status, 0) << count.termination.output << count.termination.errors;
    EXPECT_EQ(logMessages(count), (std::vector<std::string>{"2000 items, 2000 whole"}));
}

TEST_F(LocalStorageE2E, ALauncherKilledDuringAWriteLeavesTheItemWhole) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    // Each round kills a little later into the writes of 1 MiB versions.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LauncherProcess churn({"run", kFixture.string(), "--command", "churn", "--json", "--timeout", "120"});
        auto writing = churn.nextLine(
            [](const ValueMap& line) {
                auto message = line.find("message");
                return message != line.end() && message->second.asString() && *message->second.asString() == "writing";
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(writing) << testing::PrintToString(churn.output());
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        ASSERT_EQ(::kill(churn.pid(), SIGKILL), 0);
        auto killed = churn.wait();
        EXPECT_EQ(killed.reason, Process::TerminationReason::uncaughtSignal);

        auto check = runCommand("check");
        ASSERT_EQ(check.termination.status, 0) << check.termination.output << check.termination.errors;
        EXPECT_EQ(logMessages(check), (std::vector<std::string>{"whole"})) << check.termination.output;
    }
}

} // namespace
} // namespace kolvane::test
