#include "KolvaneCommands/XPC/XPCCommandAPI.hpp"
#include "KolvaneCommands/XPC/XPCCommandAPIHost.hpp"
#include "LauncherStub.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kolvane {
namespace {

using test::Answer;
using test::LauncherStub;

// A command that asks the launcher to greet, records and answers its events, and
// finishes once the greeting is "hello"; `info` decides its callback information.
constexpr std::string_view kCommand = R"(
var kolvane = require("kolvane-commands");
globalThis.greet = (info) => kolvane.call("app", "greet", {who: "world"}, {
    info,
    onEvent: (event) => event.error ? "error " + event.error.message : "seen " + event.type + ":" + JSON.stringify(event.data),
});
exports.default = async () => {
    const answer = await greet({});
    if (answer !== "hello") throw new Error("unexpected " + answer);
};
)";

// The service's exported API over an in-process socket pair, accepted by the
// service's listener delegate, with a launcher stub on the other end.
class XPCCommandAPITest : public testing::Test {
  protected:
    XPCCommandAPITest() {
        listener->setDelegate(host);
        listener->resume();
        test::writeFile(folder.path() / "search.js", kCommand);
    }
    ~XPCCommandAPITest() override { listener->invalidate(); }

    std::unique_ptr<LauncherStub> connect() {
        auto sockets = XPCConnection::makeSocketPair();
        EXPECT_TRUE(sockets);
        listener->accept(std::move(sockets->first));
        return std::make_unique<LauncherStub>(std::move(sockets->second));
    }
    // The service's API on a connection of its own, exported by hand as the
    // service's listener delegate does, with a launcher stub on the other end.
    struct Exported {
        std::shared_ptr<XPCConnection> connection;
        std::shared_ptr<XPCCommandAPI> api;
        std::unique_ptr<LauncherStub> stub;
    };
    static Exported exportByHand() {
        auto sockets = XPCConnection::makeSocketPair();
        EXPECT_TRUE(sockets);
        auto connection = XPCConnection::makeWithSocket(std::move(sockets->first), "service");
        connection->setRemoteObjectInterface(XPCKolvaneAPIProtocol::interface());
        auto api = XPCCommandAPI::make();
        connection->setExportedObject(api, XPCCommandAPI::messageTable());
        api->setXPCKolvaneAPI(connection->remoteObjectProxy());
        connection->resume();
        return {connection, api, std::make_unique<LauncherStub>(std::move(sockets->second))};
    }
    // Whether the stub's earlier result message is still unanswered once a later ping is answered.
    static bool unanswered(LauncherStub& stub, const std::shared_ptr<LauncherStub::Answers>& answers) {
        return stub.text(XPCExtensionAPIProtocol::kPing) == "pong" && answers->count() == 0;
    }
    // Loads the command and answers its greeting.
    void loadAndGreet(LauncherStub& stub) {
        const auto index = stub.dispatchCount();
        auto load = stub.start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
        auto call = stub.dispatch(index);
        ASSERT_TRUE(call);
        call->reply.result(Value("hello"), std::nullopt);
        ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
        EXPECT_EQ(load->first(), Answer{});
    }

    std::shared_ptr<XPCListener> listener = XPCListener::makeAnonymous();
    std::shared_ptr<XPCCommandAPIHost> host = std::make_shared<XPCCommandAPIHost>();
    test::TemporaryDirectory folder;
    ExtensionPackage package = test::weatherPackage(folder.path());
    const std::string commandId = "weather.search__dev";
};

TEST_F(XPCCommandAPITest, GreetsTheLauncherFirstAndAnswersPing) {
    auto stub = connect();
    EXPECT_EQ(stub->text(XPCExtensionAPIProtocol::kPing), "pong");
    EXPECT_EQ(stub->order(), std::vector<std::string>{"ping"});
}

TEST_F(XPCCommandAPITest, LoadFailures) {
    auto stub = connect();
    auto noLaunch = test::weatherPackage(folder.path(), std::nullopt);
    noLaunch.id = ExtensionId("ext", std::nullopt);
    auto decoding = [](std::string_view json) {
        return "Could not decode package: " + ExtensionPackage::fromJSON(json).error()->localizedDescription();
    };
    struct Case {
        std::string name;
        XPCArguments arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an empty object", XPCArguments().set("packageData", Value(Bytes{'{', '}'})), decoding("{}")},
        {"no package data", XPCArguments(), decoding("")},
        {"package data that is not bytes", XPCArguments().set("packageData", Value("{}")), decoding("")},
        {"no launch command", LauncherStub::packageData(noLaunch),
         "Invalid launch command in package: Optional(ext__dev)"},
        {"no entry script", LauncherStub::packageData(test::weatherPackage(folder.path(), "absent")),
         "Could not load sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = stub->call(LauncherStub::loadSelector(), c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->result);
        ASSERT_TRUE(answer->error && answer->error->asString());
        EXPECT_TRUE(answer->error->asString()->starts_with(c.error)) << *answer->error->asString();
    }
    EXPECT_TRUE(decoding("{}").size() > std::string_view("Could not decode package: ").size());
}

TEST_F(XPCCommandAPITest, RelaysTheCommandsCallsAndItsAnswers) {
    auto stub = connect();
    auto load = stub->start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
    auto call = stub->dispatch(0);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->commandId, commandId);
    EXPECT_EQ(call->nameSpace, "app");
    EXPECT_EQ(call->method, "greet");
    EXPECT_EQ(call->arguments, (ValueMap{{"who", "world"}}));
    EXPECT_EQ(call->callbackId, "default");
    EXPECT_EQ(call->callbackInfo, ValueMap{});
    EXPECT_TRUE(unanswered(*stub, load));

    // A failure of the launcher reaches the command as an Error with the "localized" text,
    // placed at the command's call, which the failed load shows as an exception too.
    call->reply.result(std::nullopt, Value(ValueMap{{"localized", "no greeting"}, {"debug", "d"}}));
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    EXPECT_EQ(load->first(), (Answer{std::nullopt, Value("no greeting")}));
    auto exception = stub->exception(0);
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->exception.at("message"), Value("no greeting"));
    // The script has no map: where the engine places the call, the "(" of `kolvane.call(` on line 3.
    EXPECT_EQ(exception->exception.at("line"), Value(3));
    EXPECT_EQ(exception->exception.at("column"), Value(42));

    // Loading again reuses the engine; this time the launcher answers.
    loadAndGreet(*stub);
    EXPECT_EQ(stub->order(), (std::vector<std::string>{"ping", "dispatch", "exception", "dispatch"}));
}

TEST_F(XPCCommandAPITest, DeliversEventsByMode) {
    auto stub = connect();
    loadAndGreet(*stub);
    auto event = [&](std::optional<std::string> mode, std::optional<std::string> type = "tick",
                     std::optional<Value> error = std::nullopt) {
        return LauncherStub::event(commandId, "app", "greet", "default", type, Value(5), mode, error);
    };
    const Answer seen{Value("seen tick:5"), std::nullopt};
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event("keepAlive")), seen);
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event("keepAlive")), seen);
    // A failure carries no completion function, so the JavaScript cannot answer it:
    // it is answered with nothing once delivered. A keepAlive callback stays.
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event("keepAlive", "tick", Value("boom"))), Answer{});
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event("keepAlive", std::nullopt)), Answer{});
    // Any mode but "keepAlive" delivers once; the same event again is never answered.
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event("KeepAlive")), seen);
    EXPECT_TRUE(unanswered(*stub, stub->start(XPCExtensionAPIProtocol::kCallback, event("keepAlive"))));

    for (std::optional<std::string> mode : {std::optional<std::string>("once"), std::optional<std::string>()}) {
        const auto index = stub->dispatchCount();
        auto again = stub->start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
        auto call = stub->dispatch(index);
        ASSERT_TRUE(call);
        call->reply.result(Value("hello"), std::nullopt);
        ASSERT_TRUE(test::waitFor([&] { return again->count() == 1; }));
        EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kCallback, event(mode)), seen);
        EXPECT_TRUE(unanswered(*stub, stub->start(XPCExtensionAPIProtocol::kCallback, event(mode))));
    }
}

TEST_F(XPCCommandAPITest, CallsWithCallbackInformationGetTheirOwnSlots) {
    auto stub = connect();
    loadAndGreet(*stub);
    auto& api = *stub;
    // Loaded again, the command makes two calls with information.
    test::writeFile(folder.path() / "search.js",
                    std::string(kCommand) + "exports.default = async () => { greet({n: 1}); greet({n: 2}); };");
    auto load = api.start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
    auto first = api.dispatch(1), second = api.dispatch(2);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    EXPECT_EQ(first->callbackInfo, (ValueMap{{"n", 1}}));
    EXPECT_EQ(second->callbackInfo, (ValueMap{{"n", 2}}));
    EXPECT_TRUE(UUID::parse(first->callbackId));
    EXPECT_NE(first->callbackId, second->callbackId);
    for (const auto& call : {*first, *second}) {
        EXPECT_EQ(
            api.call(XPCExtensionAPIProtocol::kCallback,
                     LauncherStub::event(commandId, "app", "greet", call.callbackId, "tick", Value(1), "keepAlive")),
            (Answer{Value("seen tick:1"), std::nullopt}));
    }
}

// A timer that the command sets and clears: the launcher sends no event for it,
// so the service lets go of its callback once the clearing is answered. A
// failure event, which the JavaScript cannot answer, is answered at once.
TEST_F(XPCCommandAPITest, AClearedTimerLetsGoOfItsCallback) {
    test::writeFile(folder.path() / "search.js", R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    const id = await kolvane.app.setTimeout({milliseconds: 60000, onTimeout: () => kolvane.call("app", "fired", {})});
    await kolvane.app.clearTimeout(id);
    await kolvane.call("app", "cleared", {});
};
)");
    // Exported by hand, to look at its callbacks.
    auto exported = exportByHand();
    const auto& [connection, api, stubHolder] = exported;
    auto& stub = *stubHolder;
    const auto id = *ExtensionId::fromRawValue(commandId);

    auto load = stub.start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
    auto set = stub.dispatch(0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->method, "setTimeout");
    ASSERT_TRUE(UUID::parse(set->callbackId));
    set->reply.result(Value("T-1"), std::nullopt);
    auto clear = stub.dispatch(1);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->method, "clearTimeout");
    EXPECT_EQ(clear->arguments, (ValueMap{{"id", "T-1"}}));
    EXPECT_EQ(api->callbacks()->count(id), 2u) << "the timer's and the clearing's";
    EXPECT_TRUE(api->callbacks()->get("app", "setTimeout", id, set->callbackId));

    clear->reply.result(Value(true), std::nullopt);
    auto cleared = stub.dispatch(2);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->method, "cleared");
    EXPECT_FALSE(api->callbacks()->get("app", "setTimeout", id, set->callbackId));
    EXPECT_EQ(api->callbacks()->count(id), 2u) << "the clearing's and the last call's";
    cleared->reply.result(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    EXPECT_EQ(load->first(), Answer{});

    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kCallback,
                        LauncherStub::event(commandId, "app", "cleared", "default", std::nullopt, std::nullopt,
                                            "keepAlive", Value("boom"))),
              Answer{});
    auto engine = api->jsEngines()->loadedEngine(id);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->awaitedAnswerCount(), 0u) << "nothing waits for an answer that cannot come";
    EXPECT_EQ(stub.dispatchCount(), 3u) << "the cleared timer's function never ran";
    connection->invalidate();
}

TEST_F(XPCCommandAPITest, UnloadAnswersWellFormedIdentifiersOnly) {
    auto stub = connect();
    loadAndGreet(*stub);
    EXPECT_TRUE(unanswered(
        *stub, stub->start(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value("abc")))));
    EXPECT_TRUE(unanswered(
        *stub, stub->start(XPCExtensionAPIProtocol::kCallback,
                           LauncherStub::event("abc", "app", "greet", "default", "tick", std::nullopt, "keepAlive"))));
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value("never__dev"))),
              Answer{});
    EXPECT_EQ(stub->call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(commandId))),
              Answer{});
    // Its callbacks went with it.
    EXPECT_TRUE(unanswered(*stub, stub->start(XPCExtensionAPIProtocol::kCallback,
                                              LauncherStub::event(commandId, "app", "greet", "default", "tick",
                                                                  std::nullopt, "keepAlive"))));
}

TEST_F(XPCCommandAPITest, AnUnloadRightBehindALoadUnloadsWhatItLoaded) {
    auto stub = connect();
    // Sent back to back: the unload waits on the command's lane until the load has run,
    // which files the greeting's callback; it cannot slip in while the files are read.
    auto load = stub->start(LauncherStub::loadSelector(), LauncherStub::packageData(package));
    auto unload = stub->start(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(commandId)));
    ASSERT_TRUE(stub->dispatch(0));
    ASSERT_TRUE(test::waitFor([&] { return unload->count() == 1; }));
    EXPECT_EQ(unload->first(), Answer{});
    // The callback that the load filed went with the unload.
    EXPECT_TRUE(unanswered(*stub, stub->start(XPCExtensionAPIProtocol::kCallback,
                                              LauncherStub::event(commandId, "app", "greet", "default", "tick",
                                                                  std::nullopt, "keepAlive"))));
}

TEST_F(XPCCommandAPITest, LoadingAndUnloadingManyCommandsLeavesNothingOfThem) {
    // Exported by hand, to look inside.
    auto exported = exportByHand();
    const auto& [connection, api, stubHolder] = exported;
    auto& stub = *stubHolder;

    constexpr int kCommands = 20;
    for (int index = 0; index < kCommands; ++index) {
        const std::string name = "command-" + std::to_string(index);
        test::writeFile(folder.path() / (name + ".js"), kCommand);
        auto load = stub.start(LauncherStub::loadSelector(),
                               LauncherStub::packageData(test::weatherPackage(folder.path(), name)));
        auto call = stub.dispatch(static_cast<std::size_t>(index));
        ASSERT_TRUE(call);
        call->reply.result(Value("hello"), std::nullopt);
        ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
        EXPECT_EQ(api->laneCount(), 1u);
        const auto id = "weather." + name + "__dev";
        EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(id))), Answer{});
        // An event for a command that is gone makes nothing for it.
        EXPECT_TRUE(unanswered(
            stub, stub.start(XPCExtensionAPIProtocol::kCallback,
                             LauncherStub::event(id, "app", "greet", "default", "tick", std::nullopt, "keepAlive"))));
        EXPECT_EQ(api->callbacks()->count(*ExtensionId::fromRawValue(id)), 0u);
    }
    // The last unload's lane goes once its task has ended.
    EXPECT_TRUE(test::waitFor([&] { return api->laneCount() == 0; })) << api->laneCount() << " lanes kept";
    connection->invalidate();
}

TEST_F(XPCCommandAPITest, ConnectionsAreIndependent) {
    auto first = connect();
    auto second = connect();
    loadAndGreet(*first);
    EXPECT_EQ(second->call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(commandId))),
              Answer{});
    // The command loaded through the first connection cannot be reached through the second.
    EXPECT_TRUE(unanswered(*second, second->start(XPCExtensionAPIProtocol::kCallback,
                                                  LauncherStub::event(commandId, "app", "greet", "default", "tick",
                                                                      std::nullopt, "keepAlive"))));
    EXPECT_EQ(first->call(XPCExtensionAPIProtocol::kCallback,
                          LauncherStub::event(commandId, "app", "greet", "default", "tick", std::nullopt, "keepAlive")),
              (Answer{Value("seen tick:undefined"), std::nullopt}));

    // Closing the second leaves the first running.
    second.reset();
    ASSERT_TRUE(test::waitFor([&] { return listener->connectionCount() == 1; }));
    EXPECT_EQ(first->call(XPCExtensionAPIProtocol::kCallback,
                          LauncherStub::event(commandId, "app", "greet", "default", "tick", Value(2), "keepAlive")),
              (Answer{Value("seen tick:2"), std::nullopt}));
}

using XPCCommandAPIDeathTest = XPCCommandAPITest;

TEST_F(XPCCommandAPIDeathTest, TerminateEndsTheProcessWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto stub = connect();
            // The service ends the process right after it has written the reply, so
            // this thread may or may not see it: it only waits for that end, which
            // takes no part in the race. Only a service that never ends it gets past.
            stub->connection->remoteObjectProxy().send(XPCExtensionAPIProtocol::kTerminate, {}, [](std::string) {});
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::fprintf(stderr, "the process did not end on terminate\n");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kolvane
