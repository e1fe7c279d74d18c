// View commands run by the real `kolvane run --json`, driven by input events on
// its standard input, with the real service behind it.
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/Value.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// The launcher comes from the build tree and the fixtures from the source tree, so the program has
// to be built before these tests run.
const fs::path kLauncher = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane";
const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";

// Text that doesn't parse fails the test but not the caller, which goes on with an empty Value.
// launch() passes the printed lines through here, so a line that isn't JSON is noticed in each
// test.
Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// The lines that one run printed.
struct Run {
    Process::Termination termination;
    std::vector<ValueMap> lines;

    // Returns copies in the order printed, so an index counts lines of that type alone:
    // ofType("answer")[3] is the fourth answer, whatever was printed in between.
    std::vector<ValueMap> ofType(std::string_view type) const {
        std::vector<ValueMap> found;
        for (const auto& line : lines)
            if (line.at("type") == Value(type)) found.push_back(line);
        return found;
    }
    // One field of every line of a type ("-" where the field is missing).
    std::vector<std::string> fields(std::string_view type, std::string_view key) const {
        // Strings come back as they are and other values as their JSON text, so true reads "true".
        // A missing field still takes a place, which keeps the result aligned with ofType() for
        // the same type.
        std::vector<std::string> found;
        for (const auto& line : ofType(type)) {
            auto field = line.find(key);
            found.push_back(field == line.end()        ? "-"
                            : field->second.asString() ? *field->second.asString()
                                                       : field->second.toJSON());
        }
        return found;
    }
};

// The input is put together before the process starts, so an event can't react to what the
// launcher prints. Where a test needs a render first, it has to say so with a wait event.
Run launch(std::string_view fixture, const std::vector<std::string_view>& events) {
    Process::Configuration configuration;
    configuration.executablePath = kLauncher.string();
    configuration.arguments = {"run", (kFixtures / fixture).string(), "--json", "--timeout", "60"};
    configuration.standardInput = Process::Stream::pipe;
    for (auto event : events)
        configuration.input += std::string(event) + "\n";
    Run result;
    auto termination = Process::run(configuration);
    // If the launcher can't be started, the test is marked as failed and gets a Run without lines.
    // Callers that index the lines must therefore assert their number first.
    if (!termination) {
        ADD_FAILURE() << "could not start " << kLauncher;
        return result;
    }
    result.termination = std::move(*termination);
    // The view is taken after the move, from the string's final place in result. That string must
    // stay unchanged while the loop shortens the view.
    std::string_view output = result.termination.output;
    while (!output.empty()) {
        auto end = output.find('\n');
        auto line = json(output.substr(0, end));
        // Lines that aren't JSON objects are left out. The map is moved out of line, which is
        // local to this pass of the loop.
        if (auto* map = line.asMap()) result.lines.push_back(std::move(*map));
        // A last line without a newline makes end npos. Then substr(0, npos) has taken the rest,
        // and the whole size must be removed: npos + 1 wraps to 0, which would remove nothing and
        // keep the loop going forever.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    }
    return result;
}

// A run that succeeds and shows no error.
Run run(std::string_view fixture, const std::vector<std::string_view>& events) {
    // These checks don't stop the caller, so a failed run is still returned and compared further.
    // A test that expects an error has to call launch() instead.
    auto result = launch(fixture, events);
    EXPECT_TRUE(result.termination.succeeded()) << result.termination.statusDescription() << "\n"
                                                << result.termination.output << result.termination.errors;
    EXPECT_TRUE(result.ofType("error").empty()) << result.termination.output;
    return result;
}

// A wait for a render follows the events that change the view. The submenu event has none, because
// its result comes in its answer and not in a render.
TEST(ViewCommands, AListSearchesSelectsAndRunsTheSelectedItemsActions) {
    auto list = run("views-list", {
                                      R"({"event": "search", "text": "lon"})",
                                      R"({"event": "wait", "for": "render"})",
                                      R"({"event": "select", "id": "london"})",
                                      R"({"event": "wait", "for": "render"})",
                                      R"({"event": "action", "title": "Open"})",
                                      R"({"event": "wait", "for": "render"})",
                                      R"({"event": "submenu", "title": "Share", "text": "mail"})",
                                      R"({"event": "action", "title": "Reload"})",
                                      R"({"event": "wait", "for": "render"})",
                                  });
    // Five renders: the initial one and one each for search, select, Open and Reload. The quoted
    // "london" in the last title shows that the selected item's id reaches the action's handler.
    EXPECT_EQ(list.fields("render", "navigationTitle"),
              (std::vector<std::string>{"Cities", "Searched lon", "Selected london", "Opened london",
                                        "Reloaded with \"london\""}));
    auto renders = list.ofType("render");
    ASSERT_EQ(renders.size(), 5u);
    EXPECT_EQ(renders[0].at("sections").asList()->at(0).find("items")->asList()->size(), 3u);
    EXPECT_EQ(renders[1].at("searchBar"), json(R"({"text": "lon", "placeholder": "Search cities"})"));
    // The selected item shows its actions, as the command gives them.
    EXPECT_EQ(renders[1].at("sections"), json(R"j([{"id": "all", "title": "Cities", "items": [
        {"id": "london", "title": "London", "subtitle": "United Kingdom", "accessoryTitle": "9°",
         "hasActions": true, "actions": {"title": "London (United Kingdom)", "sections": [{"items": [
            {"title": "Open"}, {"title": "Share", "submenu": true}]}]}}]}])j"));
    EXPECT_EQ(renders[2].at("selectedItemId"), Value("london"));
    // Waits are not answered, so nine input lines give five answers, in the order of their events.
    EXPECT_EQ(list.fields("answer", "event"),
              (std::vector<std::string>{"search", "select", "action", "submenu", "action"}));
    // Index 3 is the submenu's answer, after search, select and the first action. Its title
    // contains the text sent with the event, "mail".
    EXPECT_EQ(list.ofType("answer")[3].at("value"), json(R"({"sections": [{"items": [{"title": "Share by mail"}]}]})"));
}

// A render of thousands of rows arrives in a frame far larger than most, whose
// tree the launcher builds from the frame's bytes: every row as sent, and the
// closures of its rows and list as those of a small render.
TEST(ViewCommands, AListOfThousandsOfRowsShowsEveryRowAndRunsItsActions) {
    // Selecting a row deep in the list and then running Open tests that handlers of the list and
    // of a single row still reach the command at this size.
    auto list = run("views-large-list", {
                                            R"({"event": "select", "id": "row-2345"})",
                                            R"({"event": "wait", "for": "render"})",
                                            R"({"event": "action", "title": "Open"})",
                                            R"({"event": "wait", "for": "render"})",
                                            R"({"event": "search", "text": "2999"})",
                                            R"({"event": "wait", "for": "render"})",
                                        });
    EXPECT_EQ(list.fields("render", "navigationTitle"),
              (std::vector<std::string>{"Rows", "Selected row-2345", "Opened row-2345", "Searched 2999"}));
    auto renders = list.ofType("render");
    ASSERT_EQ(renders.size(), 4u);
    // The first three renders hold the full list; the fourth is the filtered one, checked
    // separately below.
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // Taking the row by position and comparing its id further down also checks that the rows
        // kept their order.
        const auto& items = *renders[index].at("sections").asList()->at(0).find("items")->asList();
        ASSERT_EQ(items.size(), 3000u);
        // Selected from the second render on, it shows its actions too.
        auto row = items[2345];
        // The first render comes before the select event, and there the comparison below allows
        // this row no actions.
        if (index > 0) {
            ASSERT_TRUE(row.asMap()->contains("actions"));
            // extract() takes the actions out of the copied row, so the remaining fields can be
            // compared with the same expected row in each render. The assertion before it matters,
            // as mapped() on an empty node is undefined.
            EXPECT_EQ(row.asMap()->extract("actions").mapped(),
                      json(R"({"title": "Row 2345", "sections": [{"items": [{"title": "Open"}]}]})"));
        }
        EXPECT_EQ(row, json(R"({"id": "row-2345", "title": "Row 2345", "subtitle": "Subtitle of row 2345",
                                "accessoryTitle": "2345", "hasActions": true})"));
    }
    // The search leaves a single row, which is then the selected one and shows its actions without
    // a select event.
    EXPECT_EQ(renders[3].at("sections"), json(R"j([{"id": "0", "title": "All", "items": [
        {"id": "row-2999", "title": "Row 2999", "subtitle": "Subtitle of row 2999", "accessoryTitle": "2999",
         "hasActions": true, "actions": {"title": "Row 2999", "sections": [{"items": [{"title": "Open"}]}]}}]}])j"));
    EXPECT_EQ(list.fields("answer", "event"), (std::vector<std::string>{"select", "action", "search"}));
}

// The four events give three new renders, since the submenu is answered without one. Together with
// the initial render that makes the four entries in each list below.
TEST(ViewCommands, ADetailRunsItsActionsAndFollowsThePickedView) {
    auto detail = run("views-detail", {
                                          R"({"event": "action", "title": "Shout"})",
                                          R"({"event": "wait", "for": "render"})",
                                          R"({"event": "submenu", "title": "Translate", "text": "French"})",
                                          R"({"event": "view", "tag": "about"})",
                                          R"({"event": "wait", "for": "render"})",
                                          R"({"event": "status", "value": "background"})",
                                          R"({"event": "wait", "for": "render"})",
                                      });
    // Without a list, an action's onAction receives an empty text.
    EXPECT_EQ(detail.fields("render", "markdown"),
              (std::vector<std::string>{"hello", "HELLO!", "About this command", "About this command"}));
    // The action leaves the picked view alone, the view event changes it, and the later status
    // event keeps it.
    EXPECT_EQ(detail.fields("render", "selectedView"),
              (std::vector<std::string>{"greeting", "greeting", "about", "about"}));
    // The first render makes the view active; the command sees it before the first action.
    EXPECT_EQ(detail.fields("render", "navigationTitle"),
              (std::vector<std::string>{"Status none", "Status active", "Status active", "Status background"}));
    // The panel marks Translate as a submenu without listing its contents; these come when the
    // submenu event asks for them.
    EXPECT_EQ(detail.ofType("render")[0].at("actions"), json(R"({"sections": [{"items": [
        {"title": "Shout", "shortcut": {"modifiers": ["cmd", "shift"], "key": "s"}},
        {"title": "Translate", "submenu": true}]}]})"));
    auto answers = detail.ofType("answer");
    // One answer for each event in input order: action, submenu, view, status. The submenu's value
    // is therefore at index 1.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[1].at("value"), json(R"({"sections": [{"items": [{"title": "In French"}]}]})"));
}

// Setting name, tags and due brings no render of its own here; agree, Ping and the submission do,
// and a wait follows those.
TEST(ViewCommands, AFormSubmitsWhatWasSetAndAnswersMenusAndSuggestions) {
    auto form = run("views-form", {
                                      R"({"event": "set", "id": "name", "value": "Ann"})",
                                      R"({"event": "set", "id": "agree", "value": true})",
                                      R"({"event": "wait", "for": "render"})",
                                      R"({"event": "dropdown", "id": "colour", "text": "fire"})",
                                      R"({"event": "suggestions", "id": "tags", "text": "x"})",
                                      R"({"event": "set", "id": "tags", "value": ["t1", 2]})",
                                      R"({"event": "set", "id": "due", "value": "2026-12-17T10:00:00+01:00"})",
                                      R"({"event": "action", "title": "Ping"})",
                                      R"({"event": "wait", "for": "render"})",
                                      R"({"event": "submit"})",
                                      R"({"event": "wait", "for": "render"})",
                                  });
    // The last render is the view shown after the submission. It has no navigation title, which
    // fields() reports as "-".
    EXPECT_EQ(form.fields("render", "navigationTitle"),
              (std::vector<std::string>{"Profile", "Agreed true", "Pinged with \"\"", "-"}));
    auto answers = form.ofType("answer");
    // The eight answers are two sets, dropdown, suggestions, two sets, action and submit, so the
    // menu is at index 2 and the suggestions at index 3.
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_EQ(answers[2].at("value"), json(R"({"sections": [{"items": [
        {"id": "red", "title": "Red like fire"}, {"id": "blue", "title": "Blue"}]}]})"));
    EXPECT_EQ(answers[3].at("value"), json(R"([
        {"id": "t1", "title": "Tag x", "style": {"badgeColor": "green"}}, {"id": "t2", "title": "Other"}])"));
    // What the command received on submit: the set values in their types, the
    // command's own drop-down value, the date in UTC, nothing for the button.
    auto last = form.ofType("render").back();
    // The pointer is asserted here because the next check dereferences it.
    ASSERT_TRUE(last.at("markdown").asString());
    // The markdown is itself JSON text, parsed so that values are compared and not their spelling.
    // 10:00 at +01:00 becomes 09:00 in UTC, and the 2 in tags stays a number beside the string
    // "t1".
    EXPECT_EQ(json(*last.at("markdown").asString()), json(R"({"agree": true, "colour": "red",
        "due": "2026-12-17T09:00:00.000Z", "name": "Ann", "tags": ["t1", 2]})"));
}

// Calls launch(), since run() would fail the test on the error line that is wanted here.
TEST(ViewCommands, AnEventThatDoesNotFitTheViewIsReported) {
    auto detail = launch("views-detail", {R"({"event": "search", "text": "a"})"});
    EXPECT_EQ(detail.fields("error", "message"),
              (std::vector<std::string>{"The search event needs a list, but the shown view is a detailView"}));
    // The rejected event leaves the view as it was: the initial render remains the only one.
    EXPECT_EQ(detail.fields("render", "markdown"), (std::vector<std::string>{"hello"}));
}

} // namespace
} // namespace kolvane
