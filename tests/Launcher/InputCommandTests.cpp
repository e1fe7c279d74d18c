/*
 * Checks how one line of JSON becomes an InputCommand or an error text. Good lines are split over
 * two tests, because a view event keeps its whole JSON object while waits and quit become typed
 * values. The last test pins the exact messages, which tell apart broken JSON, a value that is no
 * object, a missing or unknown event, and a missing or wrong field of a known one.
 */
#include "launcher/InputCommand.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

using Until = InputCommand::Wait::Until;

TEST(LauncherInput, ReadsViewEventsAsTheyAre) {
    // Each line has what its event needs and no more. A select may carry a null id, but the key
    // has to be there, and an action is named by either title or id.
    const std::string_view lines[] = {
        R"({"event": "search", "text": "abc"})",
        R"({"event": "select", "id": "item-1"})",
        R"({"event": "select", "id": null})",
        R"({"event": "action", "title": "Open"})",
        R"({"event": "action", "id": "open"})",
        R"({"event": "submenu", "title": "Tags", "text": "re"})",
        R"({"event": "set", "id": "name", "value": ["a", 1]})",
        R"({"event": "submit"})",
        R"({"event": "dropdown", "id": "size", "text": ""})",
        R"({"event": "suggestions", "id": "tags", "text": "t"})",
        R"({"event": "view", "tag": "list"})",
        R"({"event": "status", "value": "background"})",
    };
    for (auto line : lines) {
        SCOPED_TRACE(line);
        auto command = InputCommand::parse(line);
        ASSERT_TRUE(command) << command.error().localizedDescription();
        // Points into command, so it may be used only as long as command lives.
        const auto* event = std::get_if<InputCommand::ViewEvent>(&command->action);
        ASSERT_TRUE(event);
        // The event keeps the whole object, the "event" key included, with values of other kinds
        // such as ["a", 1] unchanged.
        EXPECT_EQ(Value(event->event), *Value::fromJSON(line));
        EXPECT_EQ(event->name, *event->event.at("event").asString());
    }
}

TEST(LauncherInput, ReadsWaitsAndQuit) {
    struct Case {
        std::string_view line;
        InputCommand expected;
    };
    // A fraction is not simply cut off: 0.6 becomes 1 ms, where cutting would give 0. The 1e12 is
    // the upper limit itself and is still accepted; one more, 1000000000001, is refused in the
    // table of errors.
    const Case cases[] = {
        {R"({"event": "wait", "for": "render"})", {InputCommand::Wait{Until::render, {}}}},
        {R"({"event": "wait", "for": "idle"})", {InputCommand::Wait{Until::idle, {}}}},
        {R"({"event": "wait", "for": 250})", {InputCommand::Wait{Until::time, std::chrono::milliseconds(250)}}},
        {R"({"event": "wait", "for": 0.6})", {InputCommand::Wait{Until::time, std::chrono::milliseconds(1)}}},
        {R"({"event": "wait", "for": 1e12})",
         {InputCommand::Wait{Until::time, std::chrono::milliseconds(1'000'000'000'000)}}},
        {R"({"event": "quit"})", {InputCommand::Quit{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = InputCommand::parse(c.line);
        ASSERT_TRUE(command) << command.error().localizedDescription();
        EXPECT_EQ(*command, c.expected);
    }
}

TEST(LauncherInput, SaysWhatIsWrongWithALine) {
    // Used as it is when "for" is missing. When "for" has a wrong value, ", not " and that value
    // as JSON follow, so a text shows in its quotes.
    const std::string kWaitNeeds =
        "event 'wait' needs \"for\": \"render\", \"idle\" or a number of milliseconds from 0 to 1000000000000";
    struct Case {
        std::string_view line;
        std::string message;
    };
    // Event names match by case, so "Search" is unknown. An "event" of the wrong type reads the
    // same as none at all. A refused number is shown in its own form: 1e19 as 1e+19, but the
    // integer 9223372036854775807, the largest of 64 signed bits, with all its digits.
    const Case cases[] = {
        {R"(["search"])", "not a JSON object"},
        {R"({"text": "abc"})", "no text \"event\""},
        {R"({"event": 3})", "no text \"event\""},
        {R"({"event": "type", "text": "abc"})", "unknown event 'type'"},
        {R"({"event": "Search", "text": "abc"})", "unknown event 'Search'"},
        {R"({"event": "search"})", "event 'search' needs a text \"text\""},
        {R"({"event": "search", "text": 1})", "event 'search' needs a text \"text\""},
        {R"({"event": "select"})", "event 'select' needs a text or null \"id\""},
        {R"({"event": "action"})", "event 'action' needs a text \"title\" or \"id\""},
        {R"({"event": "action", "id": 4})", "event 'action' needs a text \"title\" or \"id\""},
        {R"({"event": "submenu", "title": "Tags"})", "event 'submenu' needs a text \"text\""},
        {R"({"event": "set", "id": "name"})", "event 'set' needs a value \"value\""},
        {R"({"event": "dropdown", "text": "s"})", "event 'dropdown' needs a text \"id\""},
        {R"({"event": "view"})", "event 'view' needs a text \"tag\""},
        {R"({"event": "status", "value": "asleep"})", "event 'status' needs \"value\": \"active\" or \"background\""},
        {R"({"event": "wait"})", kWaitNeeds},
        {R"({"event": "wait", "for": "ever"})", kWaitNeeds + ", not \"ever\""},
        {R"({"event": "wait", "for": -5})", kWaitNeeds + ", not -5"},
        // Out of range: the deadline would overflow the clock's count.
        {R"({"event": "wait", "for": 1e19})", kWaitNeeds + ", not 1e+19"},
        {R"({"event": "wait", "for": 9223372036854775807})", kWaitNeeds + ", not 9223372036854775807"},
        {R"({"event": "wait", "for": 1000000000001})", kWaitNeeds + ", not 1000000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = InputCommand::parse(c.line);
        // Stops the test here when a line parses after all, since error() may be read only from a
        // failed result.
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().localizedDescription(), c.message);
    }
    // Only the start of the message is pinned; what follows it is left open.
    auto broken = InputCommand::parse("{\"event\": ");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().localizedDescription().starts_with("not JSON: "))
        << broken.error().localizedDescription();
}

} // namespace
} // namespace kolvane::launcher
