/*
 * Checks the "debug" messages log and ping, and the same logging called directly on the command's
 * API. A request goes through the hub's dispatchMessage() to the loaded command; log ends up as
 * one entry in the system log store, ping as a line on standard output. The store is shared by the
 * cases of a test, so loops empty it before each logged entry they count.
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/Support/LogLevel.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

class DebugHandlers : public HubTest {
  protected:
    // The base fixture is set up first, then the command is loaded, so that a dispatched message
    // finds it by its id.
    void SetUp() override {
        HubTest::SetUp();
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }

    // Dispatches to the "debug" handlers and returns their answer. The result is read as soon as
    // dispatchMessage() returns, so it relies on these handlers answering before that, and exactly
    // once.
    Result<std::optional<Value>> send(std::string_view method, ValueMap arguments) {
        std::optional<Result<std::optional<Value>>> answer;
        int calls = 0;
        hub->dispatchMessage(package.launchCommand->id.rawValue(), "debug", method, std::move(arguments), nullptr, {},
                             [&](Result<std::optional<Value>> result) {
                                 ++calls;
                                 answer = std::move(result);
                             });
        EXPECT_EQ(calls, 1);
        return std::move(*answer);
    }

    const ExtensionPackage package = makePackage("cmd");
};

TEST_F(DebugHandlers, LogJoinsTheMessageItemsAndMapsTheLevel) {
    struct Case {
        std::optional<Value> message;
        std::optional<Value> level;
        std::string text;
        OSLogType type;
    };
    // Levels shift on the way to the system log: warn becomes error and error becomes fault. A
    // level that is absent, isn't text or has another spelling, such as "Error" or "warning", is
    // logged as debug. A message that isn't a list gives an empty text.
    const Case cases[] = {
        {Value(ValueList{Value("first"), Value("second")}), Value("info"), "first \u2013 second", OSLogType::info},
        {Value(ValueList{Value("n"), Value(42), Value(1.5), Value(true)}), Value("warn"),
         "n \u2013 42 \u2013 1.5 \u2013 true", OSLogType::error},
        {Value(ValueList{Value(ValueMap{{"k", Value("v")}}), Value(ValueList{Value("a")})}), Value("error"),
         "[\"k\": \"v\"] \u2013 [\"a\"]", OSLogType::fault},
        {Value(ValueList{Value("only")}), Value("debug"), "only", OSLogType::debug},
        {Value(ValueList{}), std::nullopt, "", OSLogType::debug},
        {std::nullopt, Value("info"), "", OSLogType::info},
        {Value("not a list"), Value("info"), "", OSLogType::info},
        {Value(ValueList{Value("x")}), Value("Error"), "x", OSLogType::debug},
        {Value(ValueList{Value("x")}), Value("warning"), "x", OSLogType::debug},
        {Value(ValueList{Value("x")}), Value(3), "x", OSLogType::debug},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OSLogStore::removeAllEntries();
        ValueMap arguments;
        // An absent value leaves its key out altogether, which is a different input from a key
        // that holds null.
        if (c.message) arguments["message"] = *c.message;
        if (c.level) arguments["level"] = *c.level;
        auto answer = send("log", std::move(arguments));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, std::optional<Value>(true));
        auto entries = commandLogEntries();
        // An empty text still makes an entry, so even the cases without a usable message expect
        // one.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, c.text);
        EXPECT_EQ(entries[0].type, c.type);
        EXPECT_EQ(entries[0].category, "cmd");
    }
}

TEST_F(DebugHandlers, LoggedTextIsNeverRedactedNorReadAsAFormat) {
    // The text holds what a format string would interpret. It must arrive unchanged, so it has to
    // be passed as an argument and never as the format itself.
    auto answer = send("log", {{"message", Value(ValueList{Value("100% %s %{public}s")})}, {"level", Value("info")}});
    ASSERT_TRUE(answer);
    auto entries = commandLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "100% %s %{public}s");
}

TEST_F(DebugHandlers, PingWritesTheArgumentsAndAnswersTrue) {
    struct Case {
        ValueMap arguments;
        std::string line;
    };
    // An empty map prints as [:]. The second case gives "b" before "a" and expects them in key
    // order.
    const Case cases[] = {
        {{}, "pong: [:]"},
        {{{"b", Value(1)}, {"a", Value("x")}}, "pong: [\"a\": \"x\", \"b\": 1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<Result<std::optional<Value>>> answer;
        // The answer is stored from inside the capture, so one call provides both the output and
        // the result.
        auto output = captureStandardOutput([&] { answer = send("ping", c.arguments); });
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, std::optional<Value>(true));
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        // Ping writes to standard output only; the system log stays empty.
        EXPECT_TRUE(commandLogEntries().empty());
    }
}

TEST_F(DebugHandlers, TheLauncherLogsThroughTheSameLevels) {
    const std::pair<LogLevel, OSLogType> levels[] = {
        {LogLevel::debug, OSLogType::debug},
        {LogLevel::info, OSLogType::info},
        {LogLevel::warn, OSLogType::error},
        {LogLevel::error, OSLogType::fault},
    };
    // The loaded command's API, used here without a message, has to map the levels as the log
    // handler does.
    auto api = hub->api(package.launchCommand->id);
    for (const auto& [level, type] : levels) {
        SCOPED_TRACE(std::string(rawValue(level)));
        // Turning a level into its text and back must give the same level.
        EXPECT_EQ(logLevelFromRawValue(rawValue(level)), level);
        OSLogStore::removeAllEntries();
        api->log(level, "from the launcher");
        auto entries = commandLogEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, type);
        EXPECT_EQ(entries[0].message, "from the launcher");
    }
}

} // namespace
} // namespace kolvane::test
