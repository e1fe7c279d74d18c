/*
 * Exercises the table that files JavaScript callbacks, the texts of the callback modes, and the
 * delivery of an event to a callback. A callback is filed under a namespace, a method, a command
 * and an identifier, and is found again only by a matching set of these. The test functions write
 * what they receive to one global of the fixture's context, so seen() shows just the latest
 * delivery.
 */
#include "KolvaneCommands/API/CallbackMode.hpp"
#include "KolvaneCommands/XPC/XPCCallbacks.hpp"
#include "KolvaneCommands/XPC/XPCCommandAPI.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// A text that matches neither mode yields no value rather than a default, so the choice of a
// fallback stays with the caller.
TEST(CallbackMode, ParsesOnlyTheExactRawTexts) {
    EXPECT_EQ(callbackModeFromRawValue("once"), CallbackMode::once);
    EXPECT_EQ(callbackModeFromRawValue("keepAlive"), CallbackMode::keepAlive);
    for (std::string_view other : {"Once", "KeepAlive", "keep_alive", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(callbackModeFromRawValue(other));
    }
    EXPECT_EQ(rawValue(CallbackMode::keepAlive), "keepAlive");
    EXPECT_EQ(rawValue(CallbackMode::once), "once");
}

// Callbacks whose functions record what they receive in the global "seen".
class XPCCallbacksTest : public testing::Test {
  protected:
    // The tag tells which function ran, and the fixed 7 shows that a function's result travels
    // back to the deliverer. The tag is pasted into a single-quoted script string, so it must hold
    // no quote or backslash.
    std::shared_ptr<JSCallback> callback(std::string tag) {
        return JSCallback::make(
            context->evaluateScript("(function (result) { globalThis.seen = ['" + tag + "', result]; return 7; })"),
            {});
    }
    std::optional<Value> seen() {
        auto value = context->evaluateScript("globalThis.seen").toValue();
        return value ? *value : std::nullopt;
    }

    // Declared before the table and so destroyed after it: the table drops its callbacks while the
    // fixture still holds their context.
    std::shared_ptr<JSContext> context = JSContext::make();
    XPCCallbacks table;
    const ExtensionId search{"weather", "search", std::nullopt};
    const ExtensionId other{"weather", "other", std::nullopt};
};

TEST_F(XPCCallbacksTest, FilesCallbacksByCommandKeyAndIdentifier) {
    auto first = callback("first"), second = callback("second");
    // Each add() makes a fresh identifier, so two callbacks under equal keys stay reachable side
    // by side.
    auto a = table.add("ui", "render", search, first);
    auto b = table.add("ui", "render", search, second);
    EXPECT_NE(a, b);
    EXPECT_TRUE(UUID::parse(a));
    // Parsing and printing must return the same text, since lookups use the identifier as text and
    // another spelling of the same UUID could miss.
    EXPECT_EQ(a, UUID::parse(a)->uuidString());
    EXPECT_EQ(table.get("ui", "render", search, a), first);
    EXPECT_EQ(table.get("ui", "render", search, b), second);
    EXPECT_FALSE(table.get("ui", "render", other, a));
    EXPECT_FALSE(table.get("ui", "patch", search, a));

    // "default" holds the last one filed there.
    EXPECT_EQ(table.addDefault("net", "fetch", search, first), "default");
    EXPECT_EQ(table.addDefault("net", "fetch", search, second), "default");
    EXPECT_EQ(table.get("net", "fetch", search, "default"), second);

    // The key is joined without escaping, so these two share slots.
    table.addDefault("a_b", "c", search, first);
    // Both pairs join to "a_b_c": "a_b" with "c", and "a" with "b_c".
    EXPECT_EQ(table.get("a", "b_c", search, "default"), first);
}

TEST_F(XPCCallbacksTest, RemovesOneACommandOrAll) {
    auto id = table.add("ui", "render", search, callback("one"));
    table.addDefault("ui", "render", other, callback("two"));
    // Removing an identifier that was never filed is no error and leaves its neighbours in place.
    table.remove("ui", "render", search, "absent");
    EXPECT_TRUE(table.get("ui", "render", search, id));
    table.remove("ui", "render", search, id);
    EXPECT_FALSE(table.get("ui", "render", search, id));

    table.addDefault("ui", "render", search, callback("three"));
    // Takes the "default" slot along with the rest, but stops at the command: another command of
    // the same extension keeps its callback.
    table.removeAll(search);
    EXPECT_FALSE(table.get("ui", "render", search, "default"));
    EXPECT_TRUE(table.get("ui", "render", other, "default"));
    table.clear();
    EXPECT_FALSE(table.get("ui", "render", other, "default"));
}

TEST_F(XPCCallbacksTest, CountsTheCallbacksOfOneCommand) {
    EXPECT_EQ(table.count(search), 0u);
    auto id = table.add("ui", "render", search, callback("one"));
    table.add("ui", "render", search, callback("two"));
    table.addDefault("net", "fetch", search, callback("three"));
    table.addDefault("net", "fetch", search, callback("replaces three"));
    table.addDefault("ui", "render", other, callback("other"));
    // Two added callbacks and one "default" slot make 3, because the second addDefault() replaced
    // the first instead of counting as a fourth.
    EXPECT_EQ(table.count(search), 3u);
    EXPECT_EQ(table.count(other), 1u);

    table.remove("ui", "render", search, id);
    EXPECT_EQ(table.count(search), 2u);
    table.removeAll(search);
    EXPECT_EQ(table.count(search), 0u);
    EXPECT_EQ(table.count(other), 1u);
    table.clear();
    EXPECT_EQ(table.count(other), 0u);
}

TEST_F(XPCCallbacksTest, DeliversAnEventAsSuccessOrFailure) {
    struct Case {
        std::string name;
        std::optional<std::string> type;
        std::optional<Value> data;
        std::optional<Value> error;
        std::string seen;
    };
    // The error is looked at first, then the type; with neither, the callback receives a failure
    // with a fixed text. A text error is wrapped as "localized", while a map is passed on with its
    // keys. Absent data arrives as null.
    const std::vector<Case> cases = {
        {"type and data", "tick", Value(5), std::nullopt,
         R"(["c",{"success":true,"value":{"type":"tick","data":5,"completion":null}}])"},
        {"type without data", "tick", std::nullopt, std::nullopt,
         R"(["c",{"success":true,"value":{"type":"tick","data":null,"completion":null}}])"},
        {"an error wins over the type", "tick", Value(5), Value(ValueMap{{"localized", "boom"}, {"debug", "d"}}),
         R"(["c",{"success":false,"error":{"debug":"d","localized":"boom"}}])"},
        {"a text error", std::nullopt, std::nullopt, Value("boom"),
         R"(["c",{"success":false,"error":{"localized":"boom"}}])"},
        {"neither", std::nullopt, std::nullopt, std::nullopt,
         R"(["c",{"success":false,"error":{"localized":"Missing callback type"}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto returned = XPCCommandAPI::deliverCallback(*callback("c"), c.type, c.data, c.error, nullptr);
        // The function runs and its result is returned for failures as well as for successes.
        EXPECT_EQ(returned, Value(7));
        EXPECT_EQ(seen(), *Value::fromJSON(c.seen));
    }
}

} // namespace
} // namespace kolvane
