/*
 * Sends messages through the hub's dispatchMessage and checks what comes back: which check refuses
 * a message first, how an error becomes a dictionary, and which methods are known. SetUp loads one
 * command before each test, so its id resolves to a registered API object. The send helpers
 * collect the answer in locals captured by reference, so these tests rely on the answer arriving
 * before dispatchMessage returns. A test then reads the Reply, whose call count reveals a missing
 * or repeated answer.
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/KolvaneError+API.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// What one message answered, and how often.
struct Reply {
    // Counted separately because a second answer would simply overwrite result and go unnoticed.
    int calls = 0;
    // Two levels of absence: the outer optional is empty until an answer arrives, while the inner
    // one is a success that carries no value. So *result tells success from failure, and **result
    // tells whether there is a value.
    std::optional<Result<std::optional<Value>>> result;
};

class KolvaneAPIDispatch : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        // The load's own answer is ignored, as registering the command is all these tests need.
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }

    // Only a request that cannot start calls back before its answer: it tells its callback why.
    Reply send(std::string_view commandId, std::string_view namespaceName, std::string_view method,
               ValueMap arguments = {}, int expectedCallbacks = 0) {
        Reply reply;
        int callbacks = 0;
        hub->dispatchMessage(
            commandId, namespaceName, method, std::move(arguments),
            [&](Result<KolvaneAPI::CallbackParameters>) { ++callbacks; }, {},
            [&](Result<std::optional<Value>> result) {
                ++reply.calls;
                reply.result = std::move(result);
            });
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(callbacks, expectedCallbacks);
        return reply;
    }
    Reply send(std::string_view namespaceName, std::string_view method, ValueMap arguments = {}) {
        // Here commandId is the fixture's member; in the longer overload the parameter of the same
        // name hides it.
        return send(commandId, namespaceName, method, std::move(arguments));
    }

    const ExtensionPackage package = makePackage("cmd");
    // Declared after package because members are initialized in declaration order and this one
    // reads package.
    const std::string commandId = package.launchCommand->id.rawValue();
};

// Several rows break more than one rule, so the message shows which check came first: id,
// namespace, method name, loaded command, then the handler. For example, "nowhere" with "nothing"
// reports the namespace. "app.ping" for a command that isn't loaded reports the command, so the
// name check accepts "ping" outside "debug", and the mismatch shows up only as "Unhandled message"
// once a loaded command is found.
TEST_F(KolvaneAPIDispatch, ChecksRunInOrderAndFailWithTheirMessage) {
    struct Case {
        std::string commandId;
        std::string namespaceName;
        std::string method;
        std::string failure;
    };
    const Case cases[] = {
        {"not-an-id", "nowhere", "ping", "Invalid command id: not-an-id"},
        {"a__b__c", "debug", "ping", "Invalid command id: a__b__c"},
        {"ext.cmd__UUID-1", "Debug", "ping", "Unknown namespace: Debug"},
        {"ext.cmd__UUID-1", "debug", "Ping", "Unknown methodName: Ping"},
        {"ext.cmd__UUID-1", "nowhere", "nothing", "Unknown namespace: nowhere"},
        {"other.cmd__X", "app", "ping", "Invalid command API for: other.cmd__X"},
        {"other.cmd__X", "debug", "ping", "Invalid command API for: other.cmd__X"},
        {"ext.cmd__UUID-1", "app", "ping",
         "Unhandled message: ext.cmd__UUID-1.app.ping([\"a\": true, \"b\": [1, \"x\"]])"},
        {"ext.cmd__UUID-1", "fs", "stat", "Missing or invalid path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandId + " " + c.namespaceName + "." + c.method);
        // Every row sends the same arguments, with "b" written before "a"; the unhandled row
        // expects them printed as "a", then "b". They hold no "path", which is what makes the
        // "fs.stat" row fail.
        auto reply = send(c.commandId, c.namespaceName, c.method,
                          ValueMap{{"b", Value(ValueList{Value(1), Value("x")})}, {"a", Value(true)}});
        ASSERT_EQ(reply.calls, 1);
        ASSERT_FALSE(*reply.result);
        EXPECT_EQ(reply.result->error().localizedDescription(), c.failure);
    }
}

// The launcher calls a command finished only when nothing of it is pending: a
// call whose answer is still to come (a slow write to disk) keeps it busy.
TEST_F(KolvaneAPIDispatch, ACallIsPendingWorkOfItsCommandUntilItIsAnswered) {
    auto api = hub->api(package.launchCommand->id);
    ASSERT_TRUE(api);
    // The command must start idle, or the true recorded during the first answer would prove
    // nothing.
    ASSERT_FALSE(api->hasPendingWork());
    std::vector<bool> pendingWhileAnswering;
    for (const auto* method : {"setLocalStorageItem", "noSuchMethod"}) {
        SCOPED_TRACE(method);
        // The state is sampled inside the answer itself: the call still counts as pending at that
        // moment, and no longer does once dispatchMessage has returned.
        hub->dispatchMessage(
            commandId, "app", method, {{"key", Value("k")}, {"value", Value("v")}}, nullptr, {},
            [&](Result<std::optional<Value>>) { pendingWhileAnswering.push_back(api->hasPendingWork()); });
        EXPECT_FALSE(api->hasPendingWork());
    }
    // A message refused before any handler is not the command's work.
    EXPECT_EQ(pendingWhileAnswering, (std::vector<bool>{true, false}));
}

TEST_F(KolvaneAPIDispatch, AFailureTravelsAsItsLocalizedAndDebugDescriptions) {
    auto reply = send("fs", "stat");
    ASSERT_FALSE(*reply.result);
    const auto& error = reply.result->error();
    // The whole map is compared, so an error without a cause must have no "reason" key.
    EXPECT_EQ(apiDescription(error),
              (ValueMap{{"localized", Value("Missing or invalid path")}, {"debug", Value(error.debugDescription())}}));
    EXPECT_NE(error.debugDescription().find("Missing or invalid path"), std::string::npos);

    // The text given to wrapped() becomes the outer message, and the original "outer" moves to the
    // reason.
    auto wrapped = KolvaneError("outer").wrapped("Could not load");
    EXPECT_EQ(apiDescription(wrapped).at("localized"), Value("Could not load"));
    EXPECT_EQ(apiDescription(wrapped).at("debug"), Value(wrapped.debugDescription()));
    // The wrapped cause's own text goes along as the reason.
    EXPECT_EQ(apiDescription(wrapped).at("reason"), Value("outer"));
    // A cause of another error type is treated the same way: its own text becomes the reason, not
    // the "HTTP error" around it.
    auto transport = KolvaneError::wrapping(
        std::make_shared<GenericError>("NSURLErrorDomain", -1004, "Could not connect to the server."), "HTTP error");
    EXPECT_EQ(apiDescription(transport).at("reason"), Value("Could not connect to the server."));
}

// The whole vocabulary of the API: every method is known in its own namespace
// and answers exactly once, served or not yet.
TEST_F(KolvaneAPIDispatch, EveryMethodOfTheAPIIsKnownInItsNamespace) {
    const std::pair<std::string_view, std::vector<std::string_view>> namespaces[] = {
        {"debug", {"ping", "log"}},
        {"ui", {"render"}},
        {"net", {"resumeHTTPRequest", "cancelHTTPRequest"}},
        {"app",
         {"open", "setClipboardContents", "clearClipboardContents", "setTimeout", "clearTimeout",
          "allLocalStorageItems", "getLocalStorageItem", "setLocalStorageItem", "removeLocalStorageItem",
          "clearLocalStorage", "showToast", "hideToast", "changeToast"}},
        {"fs",
         {"readTextFile", "writeTextFile", "exists", "copy", "rename", "remove", "stat", "makeDirectory",
          "readDirectory"}},
        {"utils", {"uuid", "uuids", "base64Encode", "base64Decode"}},
    };
    std::size_t count = 0;
    for (const auto& [namespaceName, methods] : namespaces) {
        for (auto method : methods) {
            SCOPED_TRACE(std::string(namespaceName) + "." + std::string(method));
            ++count;
            Reply reply;
            const int callbacks = method == "resumeHTTPRequest" ? 1 : 0; // it has no URL
            // The reply is assigned inside the lambda because captureStandardOutput returns the
            // captured text, which is dropped here.
            captureStandardOutput([&] { reply = send(commandId, namespaceName, method, {}, callbacks); });
            ASSERT_EQ(reply.calls, 1);
            // The calls pass no arguments, so many may fail for a missing one. Such a failure
            // still shows that the method was found; only "Unknown" or "Unhandled" would mean it
            // was not.
            if (*reply.result) continue;
            const auto failure = reply.result->error().localizedDescription();
            EXPECT_EQ(failure.find("Unknown"), std::string::npos) << failure;
            EXPECT_EQ(failure.find("Unhandled"), std::string::npos) << failure;
        }
    }
    // 2 + 1 + 2 + 13 + 9 + 4 methods; a row added to or dropped from the table must change this
    // number too.
    EXPECT_EQ(count, 31u);
}

TEST_F(KolvaneAPIDispatch, UUIDIsAnsweredByTheDispatchWithANewIdentifierEachTime) {
    auto first = send("utils", "uuid", ValueMap{{"ignored", Value(1)}});
    auto second = send("utils", "uuid");
    // Both must have succeeded before the lines below reach through the result to its value.
    ASSERT_TRUE(*first.result && *second.result);
    // The pointers refer to strings inside first and second, which therefore have to outlive them.
    const auto* a = (**first.result)->asString();
    const auto* b = (**second.result)->asString();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(UUID::parse(*a));
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(a->size(), 36u);
    EXPECT_NE(*a, *b);
}

} // namespace
} // namespace kolvane::test
