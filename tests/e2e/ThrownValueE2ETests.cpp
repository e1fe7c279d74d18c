// Commands that throw values whose description throws in turn, run by the real
// `kolvane run --json` with the real service: the load is answered all the same.
#include "LauncherProcess.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/undescribable-throws";

TEST(ThrownValueE2E, AValueThatCannotBeDescribedStillFailsTheLoad) {
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {"to-string", "A thrown value that cannot be described"},
        {"message-getter", "[object Object]"},
        {"proxy", "A thrown value that cannot be described"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = runLauncher({"run", kFixture.string(), "--command", c.command, "--json", "--timeout", "20"});
        EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
        const std::vector<ValueMap> expected = {
            {{"type", "error"}, {"source", "load"}, {"message", c.message}},
            {{"type", "exit"}, {"status", 1}, {"reason", "finished"}},
        };
        EXPECT_EQ(result.lines, expected) << result.termination.output;
    }
}

// An exception that takes a while to cross (a message of 10 MiB) is still shown:
// the run does not end while it is on its way.
TEST(ThrownValueE2E, ALargeExceptionFromATimerIsShownBeforeTheRunEnds) {
    const auto fixture = std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/large-exception";
    auto result = runLauncher({"run", fixture.string(), "--json", "--timeout", "60"});
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors.substr(0, 2000);
    ASSERT_EQ(result.lines.size(), 2u) << result.termination.output.substr(0, 2000);
    const auto& exception = result.lines[0];
    EXPECT_EQ(exception.at("type"), Value("exception"));
    const auto* description = exception.count("description") ? exception.at("description").asString() : nullptr;
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->starts_with("Error: large xxx")) << description->substr(0, 100);
    EXPECT_GE(description->size(), 10u * 1024 * 1024);
    EXPECT_EQ(result.lines[1], (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
}

} // namespace
} // namespace kolvane::test
