// Scripted views through the real `kolvane run --json`: each input line acts on
// what the one before produced, a line that fails fails the run, a handler that
// fails fails its event, and render lines name the selected item's actions.
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "LauncherProcess.hpp"
#include "support/ScopedUserDefault.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Paths handed to the launcher and paths compared with its output come from the same root,
// KOLVANE_TEST_SOURCE_DIR, so the tests don't depend on the directory they are started in.
std::string source(std::string_view path) {
    return (fs::path(KOLVANE_TEST_SOURCE_DIR) / path).string();
}

// Standard output comes first, then standard error, so the message of a failed status check shows
// what the launcher wrote to either stream.
std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

std::string lines(std::initializer_list<std::string_view> events) {
    std::string input;
    for (auto event : events)
        input += std::string(event) + "\n";
    return input;
}

// The ids of the items of a list's render line.
std::vector<std::string> itemIds(const ValueMap& render) {
    // Expects the render of a list: the results of asList, asMap and asString are dereferenced
    // without a check. Items of several sections end up in one flat sequence, in the order
    // printed.
    std::vector<std::string> ids;
    for (const auto& section : *render.at("sections").asList())
        for (const auto& item : *section.asMap()->at("items").asList())
            ids.push_back(*item.asMap()->at("id").asString());
    return ids;
}

// The titles of an action panel's items, in order.
std::vector<std::string> actionTitles(const Value& panel) {
    // The same unchecked lookups as in itemIds apply here. Section borders are lost, so an equal
    // result says nothing about how the actions are grouped.
    std::vector<std::string> titles;
    for (const auto& section : *panel.asMap()->at("sections").asList())
        for (const auto& item : *section.asMap()->at("items").asList())
            titles.push_back(*item.asMap()->at("title").asString());
    return titles;
}

// The action line follows the search line with no wait between them, so the launcher itself has to
// hold the action back until the filtered list is there. An action that ran too early in
// hello-world would meet the unfiltered list, whose selected item is Mercury, and the toast would
// not greet Mars.
TEST(ScriptedViewE2E, EachLineActsOnWhatTheLineBeforeProduced) {
    struct Case {
        std::string folder;
        std::string action;
        std::string toast;
    };
    const Case cases[] = {
        // The search handler returns the promise of its render.
        {source("examples/hello-world"), "Say Hello", "Hello, Mars!"},
        // The search handler changes the state and returns nothing.
        {source("tests/e2e/fixtures/unreturned-state"), "Greet Mars", "Hello, Mars"},
    };
    // The order under test depends on timing, so each command runs three times, in a new process
    // each time.
    for (const auto& c : cases)
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Names the folder and the attempt in a failure. An ASSERT that fails in this loop
            // ends the whole test, so later attempts and cases don't run.
            SCOPED_TRACE(c.folder + " #" + std::to_string(attempt));
            auto result = runLauncher(
                {"run", c.folder, "--json"},
                lines({R"({"event":"search","text":"mars"})", R"({"event":"action","title":")" + c.action + R"("})"}));
            ASSERT_EQ(result.termination.status, 0) << allText(result);
            EXPECT_TRUE(result.linesOf("error").empty()) << result.termination.output;
            const auto toasts = result.linesOf("toast");
            ASSERT_EQ(toasts.size(), 1u) << result.termination.output;
            EXPECT_EQ(toasts[0].at("title"), Value(c.toast));

            // The search's answer comes after the render of the filtered list.
            const auto answer = std::ranges::find_if(result.lines, [](const ValueMap& line) {
                return line.at("type") == Value("answer") && line.at("event") == Value("search");
            });
            ASSERT_NE(answer, result.lines.end()) << result.termination.output;
            // The reverse iterator made from answer points at the line before it, so this walks
            // backwards to the nearest earlier render. For the lines render (all), render (mars),
            // answer, toast it stops at render (mars). Reaching rend() means that no render came
            // before the answer.
            const auto render = std::find_if(std::make_reverse_iterator(answer), result.lines.rend(),
                                             [](const ValueMap& line) { return line.at("type") == Value("render"); });
            ASSERT_NE(render, result.lines.rend()) << result.termination.output;
            EXPECT_EQ(itemIds(*render), std::vector<std::string>{"mars"}) << result.termination.output;
        }
}

// Every case has one line that can't be carried out, followed by a valid wait. The run must print
// a single error naming that line, and then end with status 1.
TEST(ScriptedViewE2E, AFailedInputLineEndsTheRunWithStatus1AndNamesItsLine) {
    struct Case {
        std::string folder;
        std::string input;
        std::string source;
        std::int64_t line;
        std::string message;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {source("examples/hello-world"), lines({"", R"({"event":"action","title":"Say Goodbye"})"}), "event", 2,
         "No action 'Say Goodbye'"},
        {source("tests/e2e/fixtures/views-detail"), lines({R"({"event":"search","text":"x"})"}), "event", 1,
         "The search event needs a list, but the shown view is a detailView"},
        {source("tests/e2e/fixtures/ping-and-log"),
         lines({R"({"event":"search","text":"x"})"}),
         "event",
         1,
         "The command shows no view",
         {"--pref", "token=t"}},
        {source("examples/hello-world"), lines({R"({"event":"wait","for":"render"})", R"({"event":"serch"})"}), "input",
         2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + ": " + c.input);
        std::vector<std::string> arguments{"run", c.folder, "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The failing line is not the last one: a wait for idle still follows it. The single error
        // expected below shows that this extra line adds no error of its own.
        auto result = runLauncher(arguments, c.input + R"({"event":"wait","for":"idle"})" + "\n");
        EXPECT_EQ(result.termination.status, 1) << allText(result);
        const auto errors = result.linesOf("error");
        ASSERT_EQ(errors.size(), 1u) << result.termination.output;
        EXPECT_EQ(errors[0].at("source"), Value(c.source));
        EXPECT_EQ(errors[0].at("line"), Value(c.line));
        // An empty message marks the case whose wording is left open; its source and line are
        // still compared.
        if (!c.message.empty()) {
            EXPECT_EQ(errors[0].at("message"), Value(c.message));
        }
        ASSERT_FALSE(result.lines.empty());
        // The whole map is compared, so the exit line must be the last one and carry no further
        // field. The assertion before it is needed because back() on an empty vector is undefined.
        EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
    }
}

// Each handler runs twice with the same input: once with --json, where the exact sequence of lines
// is compared, and once in text mode, where the message must appear a single time.
TEST(ScriptedViewE2E, AHandlerThatFailsFailsItsEventAfterWhereItFailed) {
    // Short, so that the looping handlers are stopped soon.
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(1));
    // The number in this text is the limit set above, so the two have to change together.
    const std::string stopped = "Script stopped: it ran for longer than 1 seconds";
    const auto folder = source("tests/e2e/fixtures/failing-handlers");
    struct Case {
        std::string input;
        std::string event;
        std::string message;
        // Whether an exception line shows where it failed first (a stop has no position).
        bool exception;
    };
    // Three ways to fail are covered: a loop that is stopped, an error thrown directly, and a
    // rejected promise, at once or later. The names serve both as action titles and as search
    // texts of the same fixture.
    const Case cases[] = {
        {R"({"event":"action","title":"loop"})", "action", stopped, false},
        {R"({"event":"search","text":"loop"})", "search", stopped, false},
        {R"({"event":"action","title":"throw"})", "action", "action threw", true},
        {R"({"event":"search","text":"throw"})", "search", "search threw", true},
        {R"({"event":"action","title":"reject"})", "action", "action rejected", true},
        {R"({"event":"search","text":"reject"})", "search", "search rejected", true},
        {R"({"event":"action","title":"reject-later"})", "action", "action rejected later", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = lines({c.input, R"({"event":"wait","for":"idle"})"});
        auto result = runLauncher({"run", folder, "--json"}, input);
        EXPECT_EQ(result.termination.status, 1) << allText(result);
        std::vector<ValueMap> shown;
        // Renders and toasts are dropped because their number is not the point here. Answers stay
        // in, so an answer to the failed event would make the comparison below fail.
        std::ranges::copy_if(result.lines, std::back_inserter(shown), [](const ValueMap& line) {
            return line.at("type") != Value("render") && line.at("type") != Value("toast");
        });
        std::vector<ValueMap> expected;
        // The exception line is checked by type, message and file and then copied into the
        // expected lines. Its other fields, such as a position, are thereby compared with
        // themselves and may hold anything.
        if (c.exception) {
            ASSERT_FALSE(shown.empty()) << result.termination.output;
            EXPECT_EQ(shown[0].at("type"), Value("exception")) << result.termination.output;
            EXPECT_EQ(shown[0].at("message"), Value(c.message)) << result.termination.output;
            EXPECT_EQ(shown[0].at("file"), Value("file://" + folder + "/list.js")) << result.termination.output;
            expected.push_back(shown[0]);
        }
        // The error follows the exception, if there is one, and repeats its message together with
        // the event and its input line.
        expected.push_back(
            {{"type", "error"}, {"source", "event"}, {"event", c.event}, {"line", 1}, {"message", c.message}});
        expected.push_back({{"type", "exit"}, {"status", 1}, {"reason", "finished"}});
        EXPECT_EQ(shown, expected) << result.termination.output;

        // People read the failure once: with where it happened when it has a position.
        auto text = runLauncher({"run", folder}, input);
        EXPECT_EQ(text.termination.status, 1) << allText(text);
        const std::string& output = text.termination.output;
        ASSERT_NE(output.find(c.message), std::string::npos) << output;
        // The first and the last occurrence are at the same place just when the message appears
        // once. Both searches would also agree on npos, which is why its presence is asserted
        // first.
        EXPECT_EQ(output.find(c.message), output.rfind(c.message)) << output;
        const std::string line = c.exception ? "exception: Error: " + c.message + " [file://"
                                             : "error (" + c.event + ") (input line 1): " + c.message + "\n";
        EXPECT_NE(output.find(line), std::string::npos) << output;
        EXPECT_EQ(output.find("answer to"), std::string::npos) << output;
    }
}

// A timer's function that fails after its action has answered fails the run with
// its exception: one stopped at the time limit as much as one that throws.
TEST(ScriptedViewE2E, ATimerThatFailsAfterItsActionAnsweredFailsTheRun) {
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(1));
    const std::string stopped = "Script stopped: it ran for longer than 1 seconds";
    const auto folder = source("tests/e2e/fixtures/failing-handlers");
    struct Case {
        std::string action;
        std::string message;
        // Whether the exception says where it happened (a stop has no position).
        bool located;
    };
    // The same two failures as in a handler, but raised from a timer, when no event is left to
    // take the blame.
    const Case cases[] = {
        {"loop-later", stopped, false},
        {"throw-later", "timer threw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string input =
            lines({R"({"event":"action","title":")" + c.action + R"("})", R"({"event":"wait","for":"idle"})"});
        auto result = runLauncher({"run", folder, "--json"}, input);
        EXPECT_EQ(result.termination.status, 1) << allText(result);
        // The action itself succeeds: it has exactly one answer, with no value and no error in it.
        EXPECT_EQ(result.linesOf("answer"), (std::vector<ValueMap>{{{"type", "answer"}, {"event", "action"}}}))
            << result.termination.output;
        // No error line is printed, since the failure belongs to no event; the exception below is
        // what goes with status 1.
        EXPECT_EQ(result.linesOf("error"), std::vector<ValueMap>{}) << result.termination.output;
        const auto exceptions = result.linesOf("exception");
        ASSERT_EQ(exceptions.size(), 1u) << result.termination.output;
        EXPECT_EQ(exceptions[0].at("message"), Value(c.message)) << result.termination.output;
        // A stopped timer prints an exception line without a file, whereas a stopped handler in
        // the test above prints an error line and no exception.
        EXPECT_EQ(exceptions[0].contains("file"), c.located) << result.termination.output;
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));

        auto text = runLauncher({"run", folder}, input);
        EXPECT_EQ(text.termination.status, 1) << allText(text);
        const std::string& output = text.termination.output;
        ASSERT_NE(output.find("exception: Error: " + c.message), std::string::npos) << output;
        EXPECT_EQ(output.find(c.message), output.rfind(c.message)) << output;
    }
}

// Sending the actions of the selected item alone still tells a reader which rows have some:
// hasActions is on each row, actions on one.
TEST(ScriptedViewE2E, RenderLinesShowTheSelectedItemsActions) {
    const auto hello = source("examples/hello-world");
    auto result = runLauncher({"run", hello, "--json"},
                              lines({R"({"event":"search","text":"venus"})", R"({"event":"wait","for":"idle"})"}));
    ASSERT_EQ(result.termination.status, 0) << allText(result);
    const auto renders = result.linesOf("render");
    // One render is the initial list and one the filtered list. The selection moves to Venus
    // within the second, with no third render for it.
    ASSERT_EQ(renders.size(), 2u) << result.termination.output;
    // The two names differ in length, but std::pair deduces const char* for both, so the elements
    // share one type as the braced list requires.
    for (const auto& [render, selected] : {std::pair{renders[0], "mercury"}, std::pair{renders[1], "venus"}}) {
        SCOPED_TRACE(selected);
        EXPECT_EQ(render.at("selectedItemId"), Value(selected));
        for (const auto& item : *render.at("sections").asList()->at(0).asMap()->at("items").asList()) {
            const auto& fields = *item.asMap();
            EXPECT_EQ(fields.at("hasActions"), Value(true));
            // Compares two booleans, so it fails both when the selected row lacks its actions and
            // when another row has them.
            EXPECT_EQ(fields.contains("actions"), fields.at("id") == Value(selected));
            if (fields.contains("actions")) {
                EXPECT_EQ(actionTitles(fields.at("actions")), (std::vector<std::string>{"Say Hello", "Copy Name"}));
            }
        }
    }

    // Text mode shows them with --verbose only.
    const auto quiet = runLauncher({"run", hello});
    ASSERT_EQ(quiet.termination.status, 0) << allText(quiet);
    EXPECT_EQ(quiet.termination.output.find("Say Hello"), std::string::npos) << quiet.termination.output;
    const auto verbose = runLauncher({"run", hello, "--verbose"});
    ASSERT_EQ(verbose.termination.status, 0) << allText(verbose);
    // The expected text fixes the layout as well: the mark before the selected item, the
    // indentation of its actions and the shortcut in brackets, which the JSON checks above don't
    // look at.
    EXPECT_NE(verbose.termination.output.find("  > Mercury - The closest to the Sun [mercury]\n      Actions:\n"
                                              "        Say Hello\n        Copy Name (cmd+c)\n"),
              std::string::npos)
        << verbose.termination.output;
}

} // namespace
} // namespace kolvane::test
