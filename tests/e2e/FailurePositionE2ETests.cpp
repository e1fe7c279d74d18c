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
                             {"column", 50},
                             {"endLine", 4},
                             {"endColumn", 66},
                             {"description", "Error: not a count: many [src/lib/parse.ts 4:50 to 4:66]"}};
    auto withStack = [](ValueMap fields, ValueList stack) {
        fields["stack"] = std::move(stack);
        return fields;
    };
    const Case cases[] = {
        // A rejection that nothing ever handles fails the run.
        {"forgotten-rejection",
         withStack(notACount, {"at parseCount (src/lib/parse.ts:4:50)", "at parseLater (src/lib/parse.ts:10:22)"}),
         std::nullopt},
        // A command without a view that throws: where, besides the load's failure.
        {"throws", withStack(notACount, {"at parseCount (src/lib/parse.ts:4:50)", "at main (src/throws.ts:4:15)"}),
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
          {"column", 20},
          {"endLine", 5},
          {"endColumn", 22},
          {"description", "TypeError: showToast's title must be a text [src/api-error.ts 5:20 to 5:22]"},
          {"stack", ValueList{"at main (src/api-error.ts:5:20)", "at main (src/api-error.ts:4:7)"}}},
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

// However the start fails, text mode shows the failure once, with where it
// happened; JSON keeps the load's error line beside the exception.
TEST(FailurePositionE2E, TextModeShowsAFailedStartOnceWithWhereItFailed) {
    struct Case {
        std::string command;
        // The exception line, or its start where the rest names this machine's folders.
        std::string exception;
    };
    const Case cases[] = {
        // A throw in the default function.
        {"throws", "exception: Error: not a count: many [src/lib/parse.ts 4:50 to 4:66]"},
        {"api-error", "exception: TypeError: showToast's title must be a text [src/api-error.ts 5:20 to 5:22]"},
        // A rejection after an await in the default function.
        {"rejects-later", "exception: TypeError: late failure [src/rejects-later.ts 4:24 to 4:38]"},
        // A throw while the script is read, in a built TypeScript file: the load's
        // error text is the error's name and message.
        {"toplevel-throw", "exception: Error: top-level failure [src/toplevel-throw.ts 4:16 to 4:35]"},
        // A plain script that cannot be read.
        {"syntax-error", "exception: SyntaxError: Unexpected token ';' [file://"},
        // A text thrown while a plain script is read.
        {"toplevel-throws-text", "exception: Uncaught: no luck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto text = runCommand(c.command, {});
        EXPECT_EQ(text.termination.status, 1) << text.termination.errors;
        const std::string& output = text.termination.output;
        // The exception, then the end: no error line repeats it.
        const auto exception = output.find("\n" + c.exception);
        ASSERT_NE(exception, std::string::npos) << output;
        const auto next = output.find('\n', exception + 1);
        ASSERT_NE(next, std::string::npos) << output;
        EXPECT_EQ(output.substr(next), "\nexit 1 (finished)\n") << output;

        auto json = runCommand(c.command);
        EXPECT_EQ(json.termination.status, 1) << json.termination.errors;
        ASSERT_EQ(json.lines.size(), 3u) << json.termination.output;
        EXPECT_EQ(json.linesOf("exception").size(), 1u) << json.termination.output;
        auto errors = json.linesOf("error");
        ASSERT_EQ(errors.size(), 1u) << json.termination.output;
        EXPECT_EQ(errors[0].at("source"), Value("load"));
    }
}

TEST(FailurePositionE2E, TextModeShowsTheStackOnlyWhenVerbose) {
    auto result = runCommand("throws", {});
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
    const std::string exception = "exception: Error: not a count: many [src/lib/parse.ts 4:50 to 4:66]\n";
    EXPECT_NE(result.termination.output.find(exception), std::string::npos) << result.termination.output;
    EXPECT_EQ(result.termination.output.find("    at parseCount"), std::string::npos) << result.termination.output;
}

} // namespace
} // namespace kolvane::test
