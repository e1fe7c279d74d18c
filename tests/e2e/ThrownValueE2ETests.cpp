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

} // namespace
} // namespace kolvane::test
