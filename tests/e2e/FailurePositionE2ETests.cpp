// What a failing command shows through the real `kolvane run --json` and the
// real service: where it failed, as the author wrote it, and that the run failed.
#include "LauncherProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolvane::test {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/failure-positions";

LauncherResult runCommand(const std::string& command, std::vector<std::string> extra = {"--json"}) {
    std::vector<std::string> arguments{"run", kFixture.string(), "--command", command, "--timeout", "20"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runLauncher(arguments);
}

TEST(FailurePositionE2E, EachFailureShowsWhereTheAuthorsCodeFailed) {
    struct Case {
        std::string command;
        // The exception line, and the load's error when the command's start failed.
        ValueMap exception;
        std::optional<std::string> loadError;
    };
    const ValueMap notACount{{"type", "exception"},
                             {"title", "Exception"},
                             {"name", "Error"},
                             {"message", "not a count: many"},
                             {"file", "src/lib/parse.ts"},
                             {"line", 4},
                             {"column", 45},
                             {"description", "Error: not a count: many [src/lib/parse.ts 4:45]"}};
    auto withStack = [](ValueMap fields, ValueList stack) {
        fields["stack"] = std::move(stack);
        return fields;
    };
    const Case cases[] = {
        // A rejection that nothing ever handles fails the run.
        {"forgotten-rejection",
         withStack(notACount, {"at parseCount (src/lib/parse.ts:4:45)", "at parseLater (src/lib/parse.ts:10:12)"}),
         std::nullopt},
        // A command without a view that throws: where, besides the load's failure.
        {"throws", withStack(notACount, {"at parseCount (src/lib/parse.ts:4:45)", "at main (src/throws.ts:4:5)"}),
         "not a count: many"},
        // A thrown text shows itself.
        {"throws-text",
         {{"type", "exception"},
          {"title", "Exception"},
          {"name", "Uncaught"},
          {"message", "no luck"},
          {"description", "Uncaught: no luck"}},
         std::nullopt},
        // An error that the API raises points at the author's call of it.
        {"api-error",
         {{"type", "exception"},
          {"title", "Exception"},
          {"name", "TypeError"},
          {"message", "showToast's title must be a text"},
          {"file", "src/api-error.ts"},
          {"line", 5},
          {"column", 11},
          {"description", "TypeError: showToast's title must be a text [src/api-error.ts 5:11]"},
          {"stack", ValueList{"at main (src/api-error.ts:5:11)", "at main (src/api-error.ts:4:8)"}}},
         "showToast's title must be a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = runCommand(c.command);
        EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
        std::vector<ValueMap> expected{c.exception};
        if (c.loadError) expected.push_back({{"type", "error"}, {"source", "load"}, {"message", *c.loadError}});
        // The exception and the load's answer travel on different queues of the
        // connection: either may be shown first. The exit line ends the run.
        ASSERT_EQ(result.lines.size(), expected.size() + 1) << result.termination.output;
        EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
        EXPECT_TRUE(std::is_permutation(result.lines.begin(), result.lines.end() - 1, expected.begin(), expected.end()))
            << result.termination.output;
    }
}

TEST(FailurePositionE2E, ARejectionHandledInTheSameTurnIsNoFailure) {
    auto result = runCommand("handled-later");
    EXPECT_EQ(result.termination.status, 0) << result.termination.errors;
    const std::vector<ValueMap> expected = {
        {{"type", "log"}, {"level", "debug"}, {"message", "handled"}},
        {{"type", "exit"}, {"status", 0}, {"reason", "finished"}},
    };
    EXPECT_EQ(result.lines, expected) << result.termination.output;
}

TEST(FailurePositionE2E, TextModeShowsAFailedStartOnceWithWhereItFailed) {
    struct Case {
        std::string command;
        std::string exception;
    };
    const Case cases[] = {
        {"throws", "exception: Error: not a count: many [src/lib/parse.ts 4:45]\n"},
        {"api-error", "exception: TypeError: showToast's title must be a text [src/api-error.ts 5:11]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = runCommand(c.command, {});
        EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
        const std::string& output = result.termination.output;
        EXPECT_NE(output.find(c.exception + "exit 1 (finished)"), std::string::npos) << output;
        EXPECT_EQ(output.find("\nerror"), std::string::npos) << output;
    }
}

TEST(FailurePositionE2E, TextModeShowsTheStackOnlyWhenVerbose) {
    auto result = runCommand("throws", {});
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
    const std::string exception = "exception: Error: not a count: many [src/lib/parse.ts 4:45]\n";
    EXPECT_NE(result.termination.output.find(exception), std::string::npos) << result.termination.output;
    EXPECT_EQ(result.termination.output.find("    at parseCount"), std::string::npos) << result.termination.output;
}

} // namespace
} // namespace kolvane::test
