// The example extensions, run by the real `kolvane run --json` with the real
// service, and driven by input events on its standard input.
#include "LauncherProcess.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// The examples are run straight from the source tree, not from copies, so a change to an example's
// titles, texts or line numbers shows up in the tests below.
const fs::path kExamples = fs::path(KOLVANE_TEST_SOURCE_DIR) / "examples";

// Unreadable text is a non-fatal failure: the text is printed, a default Value is returned and the
// calling test goes on.
Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// Runs an example with the events as input; the run must end well and show no error.
LauncherResult runExample(std::string_view example, const std::vector<std::string>& events,
                          std::vector<std::string> options = {}) {
    // The options come after these fixed arguments, so a test can add a preference but cannot drop
    // --json, which the checks on lines rely on.
    std::vector<std::string> arguments{"run", (kExamples / example).string(), "--json", "--timeout", "60"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::string input;
    // Each event goes on a line of its own, in the order given. With no events the input is the
    // empty string, as in the timers test.
    for (const auto& event : events)
        input += event + "\n";
    auto result = runLauncher(arguments, input);
    // These are EXPECT and not ASSERT because an ASSERT returns without a value, which does not
    // compile in a function that returns a result. The caller therefore still gets the result of a
    // failed run.
    EXPECT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
    EXPECT_TRUE(result.linesOf("error").empty()) << result.termination.output;
    return result;
}

// One field of every line of a type, as text ("-" where the line has none).
std::vector<std::string> fields(const LauncherResult& result, std::string_view type, std::string_view key) {
    // There is one entry for each line of the type, in output order, so a missing field still
    // takes its place and the comparison with an expected list also checks the number of lines.
    std::vector<std::string> found;
    for (const auto& line : result.linesOf(type)) {
        auto field = line.find(key);
        // A text comes back without quotes, anything else as its JSON: the text Ann gives Ann, the
        // boolean true gives true.
        found.push_back(field == line.end()        ? "-"
                        : field->second.asString() ? *field->second.asString()
                                                   : field->second.toJSON());
    }
    return found;
}

// Joins the items of all sections into one list, in order, so the borders between sections are
// lost. The render line must have sections, each section an items list and each item a text title,
// because nothing is checked on the way.
std::vector<std::string> itemTitles(const ValueMap& render) {
    std::vector<std::string> titles;
    for (const auto& section : *render.at("sections").asList()) {
        for (const auto& item : *section.find("items")->asList())
            titles.push_back(*item.find("title")->asString());
    }
    return titles;
}

TEST(ExamplesE2E, HelloWorldSearchesAndGreetsThePickedPlanet) {
    // The second wait holds the actions back until the list has been filtered, so that they apply
    // to Mars and not to an item of the full list.
    auto result = runExample("hello-world",
                             {
                                 R"({"event": "wait", "for": "render"})",
                                 R"({"event": "search", "text": "ma"})",
                                 R"({"event": "wait", "for": "render"})",
                                 R"({"event": "action", "title": "Say Hello"})",
                                 R"({"event": "action", "title": "Copy Name"})",
                             },
                             {"--pref", "name=Ann"});
    auto renders = result.linesOf("render");
    // Exactly two renders: the start and the search, so neither action may cause another. The
    // ASSERT also guards the indexing below.
    ASSERT_EQ(renders.size(), 2u) << result.termination.output;
    EXPECT_EQ(renders[0].at("navigationTitle"), Value("Hello from Ann"));
    EXPECT_EQ(itemTitles(renders[0]), (std::vector<std::string>{"Mercury", "Venus", "Earth", "Mars", "Jupiter"}));
    // The search "ma" finds "Mars" despite the capital letter, and drops "Mercury", which only
    // shares the first letter.
    EXPECT_EQ(itemTitles(renders[1]), (std::vector<std::string>{"Mars"}));
    EXPECT_EQ(fields(result, "toast", "title"),
              (std::vector<std::string>{"Hello, Mars!", "Copied planet name to clipboard"}));
    EXPECT_EQ(fields(result, "toast", "message"), (std::vector<std::string>{"Greetings from Ann", "Mars"}));
    EXPECT_EQ(fields(result, "clipboard", "text"), (std::vector<std::string>{"Mars"}));
}

TEST(ExamplesE2E, ADetailChangesItsMarkdownThroughItsActions) {
    auto result = runExample("detail", {
                                           R"({"event": "wait", "for": "render"})",
                                           R"({"event": "action", "title": "Show More"})",
                                           R"({"event": "wait", "for": "render"})",
                                           R"({"event": "action", "title": "Show Less"})",
                                           R"({"event": "wait", "for": "render"})",
                                       });
    auto markdown = fields(result, "render", "markdown");
    ASSERT_EQ(markdown.size(), 3u) << result.termination.output;
    EXPECT_TRUE(markdown[0].starts_with("# About this command\n\n- Launcher version: ")) << markdown[0];
    EXPECT_EQ(markdown[0].find("- Extension"), std::string::npos) << markdown[0];
    EXPECT_NE(markdown[1].find("- Extension: detail"), std::string::npos) << markdown[1];
    // Comparing with the whole first text shows that Show Less leaves nothing of the longer text
    // behind.
    EXPECT_EQ(markdown[2], markdown[0]);
}

// Submits twice, first with the name still unset and then after both fields are set, so the toasts
// must be one failure followed by one success.
TEST(ExamplesE2E, AFormRefusesAnEmptyNameAndWelcomesAFilledOne) {
    auto result = runExample("form", {
                                         R"({"event": "wait", "for": "render"})",
                                         R"({"event": "submit"})",
                                         R"({"event": "set", "id": "name", "value": "Ann"})",
                                         R"({"event": "set", "id": "newsletter", "value": true})",
                                         R"({"event": "submit"})",
                                         R"({"event": "wait", "for": "idle"})",
                                     });
    EXPECT_EQ(fields(result, "toast", "title"), (std::vector<std::string>{"A name is needed", "Welcome, Ann!"}));
    EXPECT_EQ(fields(result, "toast", "style"), (std::vector<std::string>{"failure", "success"}));
    // The second toast is the welcome. The checked at(1) throws if it is missing instead of
    // reading past the end.
    auto welcome = result.linesOf("toast").at(1).at("message");
    // The toast's message is itself JSON text holding the form's values, so it is parsed again.
    // The newsletter value must still be a boolean, not the text "true".
    auto values = json(*welcome.asString());
    EXPECT_EQ(*values.find("name"), Value("Ann"));
    EXPECT_EQ(*values.find("newsletter"), Value(true));
    EXPECT_EQ(fields(result, "log", "message"), (std::vector<std::string>{"newsletter true"}));
    // The button shows how often the form was sent.
    auto last = result.linesOf("render").back();
    // Two submits but a count of 1: the refused one is not counted.
    EXPECT_NE(last.at("items").toJSON().find("Sent 1 times"), std::string::npos) << last.at("items").toJSON();
}

// The two runs are separate launches that share only what was stored. The first must find no
// earlier visits, or it would not show Visit 1.
TEST(ExamplesE2E, LocalStorageKeepsTheVisitsBetweenRuns) {
    auto first = runExample("local-storage", {R"({"event": "wait", "for": "render"})"});
    auto second = runExample("local-storage", {
                                                  R"({"event": "wait", "for": "render"})",
                                                  R"({"event": "action", "title": "Forget Visits"})",
                                                  R"({"event": "wait", "for": "render"})",
                                              });
    ASSERT_EQ(fields(first, "render", "markdown").size(), 1u) << first.termination.output;
    EXPECT_TRUE(fields(first, "render", "markdown")[0].starts_with("# Visit 1\n"));
    auto markdown = fields(second, "render", "markdown");
    ASSERT_EQ(markdown.size(), 2u) << second.termination.output;
    EXPECT_TRUE(markdown[0].starts_with("# Visit 2\n")) << markdown[0];
    // Compared in full, while the visit texts are checked only by their first line.
    EXPECT_EQ(markdown[1], "# No visits stored");
}

TEST(ExamplesE2E, HTTPShowsTheResponseOfTheURL) {
    HTTPTestServer server;
    // The route is set before the launcher starts, and the body is compact so that the indented
    // form expected below can only come from the example's formatting.
    server.route("/data", HTTPTestResponse{.headers = {{"Content-Type", "application/json"}}, .body = R"({"n":[1]})"});
    // Waits for idle instead of a render, because the first render is only the loading text.
    auto result = runExample("http",
                             {
                                 R"({"event": "wait", "for": "idle"})",
                             },
                             {"--pref", "url=" + server.url("/data")});
    auto markdown = fields(result, "render", "markdown");
    ASSERT_FALSE(markdown.empty()) << result.termination.output;
    // Only the first and last renders are checked, so the number of renders in between is left
    // open.
    EXPECT_EQ(markdown.front(), "Loading…");
    EXPECT_TRUE(markdown.back().starts_with("# 200 OK\n\n" + server.url("/data") + "\n")) << markdown.back();
    // The header was served as Content-Type but is shown with its name in lower case.
    EXPECT_NE(markdown.back().find("- content-type: application/json"), std::string::npos) << markdown.back();
    EXPECT_NE(markdown.back().find("{\n  \"n\": [\n    1\n  ]\n}"), std::string::npos) << markdown.back();
    // One request for the whole run: rendering again must not fetch again.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Accept"), "application/json, text/*");
}

TEST(ExamplesE2E, TimersCountDownAndRing) {
    // No events are needed, since the countdown ends by itself. From 2 it renders 2, 1 and then
    // Done, with no render for 0.
    auto result = runExample("timers", {}, {"--pref", "seconds=2"});
    EXPECT_EQ(fields(result, "render", "markdown"), (std::vector<std::string>{"# 2", "# 1", "# Done"}));
    EXPECT_EQ(fields(result, "toast", "title"), (std::vector<std::string>{"Time is up"}));
}

TEST(ExamplesE2E, AnExceptionIsShownAtItsLineInTheTypeScript) {
    // Calls the launcher directly because runExample expects status 0, and this run has to end
    // with 1.
    auto result = runLauncher({"run", (kExamples / "report-error").string(), "--json", "--timeout", "60"});
    EXPECT_EQ(result.termination.status, 1) << result.termination.output << result.termination.errors;
    auto exceptions = result.linesOf("exception");
    ASSERT_EQ(exceptions.size(), 1u) << result.termination.output;
    EXPECT_EQ(exceptions[0].at("name"), Value("RangeError"));
    EXPECT_EQ(exceptions[0].at("message"), Value("retries must not be negative, got -1"));
    EXPECT_EQ(exceptions[0].at("file"), Value("src/fail.ts"));
    EXPECT_EQ(exceptions[0].at("line"), Value(7));
    // Columns from 1, at the constructor's name; where the expression ends is not
    // known, so no end is given.
    EXPECT_EQ(exceptions[0].at("column"), Value(19));
    EXPECT_FALSE(exceptions[0].count("endLine")) << result.termination.output;
    EXPECT_FALSE(exceptions[0].count("endColumn")) << result.termination.output;
    // The description joins the name, message, file, line and column checked above, so 7 and 19
    // appear as 7:19.
    EXPECT_EQ(exceptions[0].at("description"),
              Value("RangeError: retries must not be negative, got -1 [src/fail.ts 7:19]"));
    // What the command logged before it threw is still shown.
    EXPECT_EQ(fields(result, "log", "message"), (std::vector<std::string>{"fail starts"}));
}

} // namespace
} // namespace kolvane::test
