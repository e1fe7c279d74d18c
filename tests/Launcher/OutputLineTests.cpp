/*
 * Checks the two written forms of an OutputLine, JSON for programs and readable text for people,
 * and how an Output passes them to its sink. The readable forms are tables of a line and its
 * expected text. The last test emits from several threads at once, then splits and parses what the
 * sink received.
 */
#include "launcher/Output.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane::launcher {
namespace {

TEST(LauncherOutputLine, JSONPutsTheTypeFirst) {
    EXPECT_EQ((OutputLine{"closeWindow", {{"animated", false}}}.json()), R"({"type":"closeWindow","animated":false})");
    // The status is given first but the reason is written first: after the type, the fields follow
    // the map's order and not the order given here.
    EXPECT_EQ((OutputLine{"exit", {{"status", 124}, {"reason", "timeout"}}}.json()),
              R"({"type":"exit","reason":"timeout","status":124})");
    EXPECT_EQ(OutputLine{"closeWindow"}.json(), R"({"type":"closeWindow"})");
    // A field named "type" cannot replace the line's own.
    auto parsed = Value::fromJSON(OutputLine{"log", {{"message", "a\nb \"c\""}}}.json());
    ASSERT_TRUE(parsed);
    // The newline and the quotes must come back unchanged, which they do only if json() escaped
    // them.
    EXPECT_EQ(*parsed, Value(ValueMap{{"type", "log"}, {"message", "a\nb \"c\""}}));
}

TEST(LauncherOutputLine, ReadableFormsForPeople) {
    struct Case {
        OutputLine line;
        std::string text;
    };
    const Case cases[] = {
        {{"render", {{"kind", "detailView"}}, "detail\n  # Hello"}, "render:\n  detail\n    # Hello"},
        {{"renderError", {{"message", "Missing view"}}}, "render error: Missing view"},
        {{"toast", {{"action", "show"}, {"id", 1}, {"style", "success"}, {"title", "Saved"}}},
         "toast #1 success: Saved"},
        {{"toast", {{"action", "change"}, {"id", 2}, {"style", "failure"}, {"title", "T"}, {"message", "M"}}},
         "toast #2 changed, failure: T — M"},
        {{"toast", {{"action", "hide"}, {"id", 2}}}, "toast #2 hidden"},
        {{"hud", {{"text", "Done"}}}, "hud: Done"},
        {{"closeWindow", {{"animated", false}}}, "window closed"},
        {{"clipboard", {{"action", "copy"}, {"text", "two\nlines"}}}, "clipboard: copied \"two\\nlines\""},
        {{"clipboard", {{"action", "clear"}}}, "clipboard: cleared"},
        {{"log", {{"level", "warn"}, {"message", "careful"}}}, "log warn: careful"},
        {{"exception", {{"description", "Error: no [a.ts 1:2]"}}}, "exception: Error: no [a.ts 1:2]"},
        {{"answer", {{"event", "action"}, {"value", ValueMap{{"ok", true}}}}}, "answer to action: {\"ok\":true}"},
        {{"answer", {{"event", "search"}}}, "answer to search: nothing"},
        {{"error", {{"source", "load"}, {"message", "broken"}}}, "error: broken"},
        {{"error", {{"source", "event"}, {"event", "submit"}, {"message", "no form"}}}, "error (submit): no form"},
        {{"error", {{"source", "input"}, {"line", 3}, {"message", "not a JSON object"}}},
         "error (input line 3): not a JSON object"},
        {{"exit", {{"status", 0}, {"reason", "finished"}}}, "exit 0 (finished)"},
        {{"start", {}, "running x"}, "running x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.type);
        EXPECT_EQ(c.line.readable(), c.text);
    }
}

// A command's text can neither drive the terminal nor forge a line: control
// characters show escaped; entries that may span lines indent their further lines.
TEST(LauncherOutputLine, ReadableFormsEscapeControlCharacters) {
    struct Case {
        OutputLine line;
        std::string text;
    };
    const Case cases[] = {
        {{"toast", {{"action", "show"}, {"id", 1}, {"style", "success"}, {"title", "a\nexit 0 (finished)"}}},
         "toast #1 success: a\\nexit 0 (finished)"},
        {{"hud", {{"text", "\x1b]0;title\x07\x1b[2J"}}}, "hud: \\x1b]0;title\\x07\\x1b[2J"},
        {{"hud", {{"text", "tab\tcr\rdel\x7f c1\xc2\x9b caf\xc3\xa9"}}},
         "hud: tab\tcr\\rdel\\x7f c1\\u009b caf\xc3\xa9"},
        // Embeddings, overrides and isolates reorder the rest of the line; the marks stay.
        {{"hud",
          {{"text", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee \u2066f\u2067g\u2068h\u2069 \u200E\u200F\u061C\u2028"}}},
         "hud: \\u202aa\\u202bb\\u202cc\\u202dd\\u202ee \\u2066f\\u2067g\\u2068h\\u2069 \u200E\u200F\u061C\u2028"},
        {{"log", {{"level", "info"}, {"message", "Error: x\nwalk@a.js:1\x1b[31m"}}},
         "log info: Error: x\n  walk@a.js:1\\x1b[31m"},
        {{"exception", {{"description", "E\nat a"}}}, "exception: E\n  at a"},
        {{"error", {{"source", "load"}, {"message", "bad\x1b[0m"}}}, "error: bad\\x1b[0m"},
        {{"answer", {{"event", "action"}, {"value", "\xc2\x9b"}}}, "answer to action: \"\\u009b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.line.readable(), c.text);
    }
}

TEST(LauncherOutput, WritesWholeLinesFromManyThreads) {
    std::string written;
    std::size_t writes = 0;
    // The string and the counter have no lock of their own: the test relies on Output calling its
    // sink for one thread at a time.
    Output output(Output::Format::json, [&](std::string_view text) {
        written += text;
        ++writes;
    });
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&output, thread] {
            for (int index = 0; index < 100; ++index)
                output.emit(OutputLine{"log", {{"message", std::string(50, static_cast<char>('a' + thread))}}});
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads with 100 lines each make 400 calls, so a line and its newline must reach the
    // sink in a single call.
    EXPECT_EQ(writes, 400u);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < written.size(); ++lines) {
        const auto end = written.find('\n', start);
        // The last line needs its newline too.
        ASSERT_NE(end, std::string::npos);
        auto line = Value::fromJSON(std::string_view(written).substr(start, end - start));
        ASSERT_TRUE(line) << written.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(lines, 400u);

    std::string text;
    // The temporary Output lives until the end of the whole statement, so emit can still use it.
    Output(Output::Format::text, [&](std::string_view part) {
        text += part;
    }).emit(OutputLine{"hud", {{"text", "Hi"}}});
    EXPECT_EQ(text, "hud: Hi\n");
}

} // namespace
} // namespace kolvane::launcher
