// What a failing command shows through the real `kolvane run --json` and the
// real service: where it failed, as the author wrote it, and that the run failed.
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace kolvane::test {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/failure-positions";
const std::filesystem::path kCallsFixture =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/api-call-positions";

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
        {"throws", "exception: Error: not a count: many [src/lib/parse.ts 4:45]"},
        {"api-error", "exception: TypeError: showToast's title must be a text [src/api-error.ts 5:11]"},
        // A rejection after an await in the default function.
        {"rejects-later", "exception: TypeError: late failure [src/rejects-later.ts 4:15]"},
        // A throw while the script is read, in a built TypeScript file: the load's
        // error text is the error's name and message.
        {"toplevel-throw", "exception: Error: top-level failure [src/toplevel-throw.ts 4:11]"},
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
    const std::string exception = "exception: Error: not a count: many [src/lib/parse.ts 4:45]\n";
    EXPECT_NE(result.termination.output.find(exception), std::string::npos) << result.termination.output;
    EXPECT_EQ(result.termination.output.find("    at parseCount"), std::string::npos) << result.termination.output;
}

// Every call fails inside the API, from a handler that leaves the call's promise,
// awaits it, or returns it: the shortest form, whose call in tail position
// leaves no frame of the handler on the stack.
TEST(FailurePositionE2E, AnAPIErrorPointsAtTheCommandsCallHoweverTheHandlerIsWritten) {
    TemporaryDirectory work;
    const auto development = work.path() / "calls";
    std::filesystem::copy(kCallsFixture, development, std::filesystem::copy_options::recursive);
    auto built = runLauncher({"build", development.string()});
    ASSERT_EQ(built.termination.status, 0) << built.termination.output << built.termination.errors;

    struct Call {
        std::string name;
        // Where the column points: at the called function's name, or, for a call
        // that the handler returns, at the member of the module that it read
        // before the call (`Clipboard` of `Clipboard.copy`).
        std::string function;
        std::string member;
        std::string exceptionName;
        std::string message;
    };
    const Call calls[] = {
        {"showToast", "showToast(", "showToast", "TypeError", "showToast's title must be a text"},
        {"Clipboard.copy", "copy(", "Clipboard", "TypeError", "Clipboard.copy's text must be a text"},
        {"LocalStorage.setItem", "setItem(", "LocalStorage", "TypeError", "LocalStorage.setItem's key must be a text"},
        {"open", "open(", "open", "TypeError", "open needs a URL, a path, an application or paths to reveal"},
        // Read through the bundler's copy of the module, whose member is showToast.
        {"Commands.showToast", "showToast(", "showToast", "TypeError", "showToast's title must be a text"},
        // The launcher's answer: it comes after the call has returned.
        {"fs.readTextFile", "readTextFile(", "fs", "Error", "File doesn't exist at path: "},
    };
    struct Case {
        std::string title;
        std::int64_t line = 0;
        std::int64_t column = 0;
        const Call* call = nullptr;
    };
    std::vector<std::string> lines;
    std::istringstream source(readFile(kCallsFixture / "src" / "index.ts"));
    for (std::string line; std::getline(source, line);)
        lines.push_back(line);
    std::vector<Case> cases;
    std::string input = "{\"event\": \"wait\", \"for\": \"render\"}\n";
    for (const auto& call : calls) {
        // A call left behind fails after its event has been answered: the next
        // event's answer waits for the launcher's answers in their order.
        for (const std::string form : {"not awaited", "awaited", "returned"}) {
            Case c{form + " " + call.name, 0, 0, &call};
            for (std::size_t index = 0; index < lines.size(); ++index) {
                const auto& text = lines[index];
                if (text.find("title: \"" + c.title + "\"") == std::string::npos) continue;
                const auto handler = text.find("onAction:");
                const auto token = text.find(form == "returned" ? call.member : call.function, handler);
                ASSERT_NE(token, std::string::npos) << text;
                c.line = static_cast<std::int64_t>(index) + 1;
                c.column = static_cast<std::int64_t>(token) + 1;
            }
            ASSERT_NE(c.line, 0) << c.title;
            input += "{\"event\": \"action\", \"title\": \"" + c.title + "\"}\n";
            cases.push_back(std::move(c));
        }
    }

    auto result = runLauncher({"run", "api-call-positions", "--json", "--timeout", "60"}, input);
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
    const auto exceptions = result.linesOf("exception");
    EXPECT_EQ(exceptions.size(), cases.size()) << result.termination.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A call left behind is shown when its failure comes, which may be after
        // a later event's lines: each exception is found by its line.
        auto shown = std::ranges::find_if(exceptions, [&](const ValueMap& exception) {
            auto line = exception.find("line");
            return line != exception.end() && line->second == Value(c.line);
        });
        if (shown == exceptions.end()) {
            ADD_FAILURE() << "no exception at line " << c.line << "\n" << result.termination.output;
            continue;
        }
        EXPECT_EQ(shown->at("file"), Value("src/index.ts"));
        EXPECT_EQ(shown->at("column"), Value(c.column)) << lines[static_cast<std::size_t>(c.line) - 1];
        EXPECT_EQ(shown->at("name"), Value(c.call->exceptionName));
        const auto* message = shown->at("message").asString();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->starts_with(c.call->message)) << *message;
        EXPECT_TRUE(shown->count("stack")) << result.termination.output;
    }
}

} // namespace
} // namespace kolvane::test
