// The launcher's exported object over an in-process socket pair: the other end
// plays the command host service, sending messages and answering callbacks.
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/KolvaneError+API.hpp"
#include "KolvaneCommands/API/XPCClient/XPCKolvaneAPI.hpp"
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/XPCTestSupport.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {
namespace {

// The service's end: records the callbacks it is sent and keeps their replies
// for the test to answer.
class ServiceEnd {
  public:
    // One received message with the reply that answers it. callback() returns a copy, so a test
    // can answer at leisure without holding the mutex.
    struct Callback {
        XPCArguments arguments;
        XPCReply reply;
    };

    // The connection takes over the socket first, and state_ is built by its own initialiser
    // before this body runs, so the body can share it. Both interfaces and the exported object are
    // set before resume(), so that no message is taken in while the end is half configured.
    explicit ServiceEnd(FileDescriptor socket)
        : connection(XPCConnection::makeWithSocket(std::move(socket), "service")) {
        connection->setRemoteObjectInterface(XPCKolvaneAPIProtocol::interface());
        // The exported object holds the same State by shared pointer. What the connection's
        // handlers append is therefore what callback() reads, and the State outlives this
        // ServiceEnd if a handler still holds it.
        connection->setExportedObject(std::make_shared<Exported>(Exported{state_}), Exported::table());
        connection->resume();
    }
    // Destroying the service end cuts the connection. EventsWithoutAConnectionFailAsNotConnected
    // uses this to play a service that goes away while an event is still unanswered.
    ~ServiceEnd() { connection->invalidate(); }

    // Sends a dispatch message and returns at once with a recorder that is still empty. The caller
    // must wait for its count to reach 1 before reading it. The reply handler shares ownership of
    // the recorder, so a late reply still has somewhere to go after the test has let go of it.
    std::shared_ptr<Recorded<ResultReply>> dispatch(std::string commandId, std::string nameSpace, std::string method,
                                                    ValueMap arguments = {}) {
        auto replies = std::make_shared<Recorded<ResultReply>>();
        XPCArguments message;
        message.set("commandId", Value(std::move(commandId)))
            .set("namespace", Value(std::move(nameSpace)))
            .set("method", Value(std::move(method)))
            .set("arguments", Value(std::move(arguments)))
            .set("callbackId", Value("default"))
            .set("callbackInfo", Value(ValueMap{}));
        connection->remoteObjectProxy().send(XPCKolvaneAPIProtocol::kDispatchMessage, std::move(message),
                                             [replies](std::optional<Value> result, std::optional<Value> error) {
                                                 replies->add({std::move(result), std::move(error)});
                                             });
        return replies;
    }

    // Returns the callback at a position counted from the start of the test, waiting until it has
    // arrived. Entries are not removed once read, so the fourth relayed event is index 3, and
    // index 1 needs two entries.
    std::optional<Callback> callback(std::size_t index) {
        waitFor([&] {
            std::lock_guard guard(state_->mutex);
            return state_->callbacks.size() > index;
        });
        std::lock_guard guard(state_->mutex);
        // The predicate gave up the mutex when it returned, and the wait may have run out, so the
        // size is checked again under this lock. A callback that did not come gives an empty
        // optional, which the tests assert on, and not an index past the end.
        if (state_->callbacks.size() <= index) return std::nullopt;
        return state_->callbacks[index];
    }

    std::shared_ptr<XPCConnection> connection;

  private:
    // Shared between the test, which polls it, and the connection's message handler, which appends
    // to it.
    struct State {
        std::mutex mutex;
        std::vector<Callback> callbacks; // guarded by mutex
    };
    struct Exported {
        std::shared_ptr<State> state;
        static const XPCMessageTable<Exported>& table() {
            using P = XPCExtensionAPIProtocol;
            // Ping, terminate, load and unload must not be sent to this end during these tests.
            // ADD_FAILURE marks the test as failed without returning from it, so it can be used
            // inside a handler.
            auto unexpected = [](Exported&, const XPCArguments&, XPCReply) { ADD_FAILURE() << "unexpected message"; };
            // Built on the first call and kept until the program ends, so it outlives each
            // connection that is given a reference to it.
            static const XPCMessageTable<Exported> table(
                P::interface(), {
                                    {std::string(P::kPing), unexpected},
                                    {std::string(P::kTerminate), unexpected},
                                    {std::string(P::kLoadCommand), unexpected},
                                    {std::string(P::kUnloadCommand), unexpected},
                                    {std::string(P::kCallback),
                                     [](Exported& self, const XPCArguments& arguments, XPCReply reply) {
                                         // The handler stores the reply without answering it. The
                                         // launcher's event stays pending until the test calls
                                         // reply.result(), which lets a test choose the answer or
                                         // let the service vanish first.
                                         std::lock_guard guard(self.state->mutex);
                                         self.state->callbacks.push_back({arguments, std::move(reply)});
                                     }},
                                });
            return table;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Joins a real XPCKolvaneAPI, built on the hub, to a ServiceEnd through a socket pair.
// service->dispatch() drives the direction from service to launcher, and relay() drives the
// opposite one, whose messages are then picked up with service->callback().
class XPCKolvaneAPITest : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        auto sockets = XPCConnection::makeSocketPair();
        // A failure here leaves SetUp early with launcher still null. GoogleTest then skips the
        // test body but still runs TearDown, which is why TearDown checks the pointer.
        ASSERT_TRUE(sockets);
        launcher = XPCConnection::makeWithSocket(std::move(sockets->first), "launcher");
        launcher->setRemoteObjectInterface(XPCExtensionAPIProtocol::interface());
        exported = XPCKolvaneAPI::make(hub);
        launcher->setExportedObject(exported, XPCKolvaneAPI::messageTable());
        // The object needs the connection in both roles: exported on it to receive messages, and
        // told about it here to send callbacks. Both happen before resume(), so the first message
        // already finds the two directions wired.
        exported->setConnection(launcher, false);
        launcher->resume();
        service = std::make_unique<ServiceEnd>(std::move(sockets->second));
        // Makes the command known to the hub, so that messages naming its id are served while
        // those for another id are refused. The outcome is ignored here; a failed load would show
        // up in the first dispatch.
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }
    void TearDown() override {
        // The two connection ends go before the hub they lead to, so the base fixture is torn down
        // last. A test may already have reset service or launcher itself: resetting an empty
        // unique_ptr does nothing, and launcher is checked.
        service.reset();
        if (launcher) launcher->invalidate();
        HubTest::TearDown();
    }

    using Answers = Recorded<Result<std::optional<Value>>>;
    // Relays one event of a render of the command, as a handler would.
    std::shared_ptr<Answers> relay(Result<KolvaneAPI::CallbackParameters> parameters, bool wantsAnswer = true) {
        auto answers = std::make_shared<Answers>();
        // A completion can be attached only to an event that holds parameters. For a failed
        // Result, or when wantsAnswer is false, the returned recorder is left unconnected and
        // stays empty.
        if (parameters && wantsAnswer)
            parameters->completion = [answers](Result<std::optional<Value>> answer) {
                answers->add(std::move(answer));
            };
        // relayCallback() returns a function bound to this command, namespace, method and callback
        // id. Calling that function is what sends the event.
        exported->relayCallback(commandId, "ui", "render", "default")(std::move(parameters));
        return answers;
    }
    // Waits for the first answer. The layers of the result mean, from the outside in: an answer
    // came in time, it was a success, it carried a value. So "answer && !*answer" reads as
    // "answered, with a failure".
    static std::optional<Result<std::optional<Value>>> first(const std::shared_ptr<Answers>& answers) {
        if (!waitFor([&] { return answers->count() > 0; })) return std::nullopt;
        return answers->values().front();
    }

    const ExtensionPackage package = makePackage("cmd");
    // Depends on package, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const std::string commandId = package.launchCommand->id.rawValue();
    std::shared_ptr<XPCConnection> launcher;
    std::shared_ptr<XPCKolvaneAPI> exported;
    std::unique_ptr<ServiceEnd> service;
};

TEST_F(XPCKolvaneAPITest, DispatchedMessagesAreAnsweredWithAValueOrTheErrorDictionary) {
    auto served = service->dispatch(commandId, "debug", "ping");
    ASSERT_TRUE(waitFor([&] { return served->count() == 1; }));
    EXPECT_EQ(served->values()[0], (ResultReply{Value(true), std::nullopt}));

    auto refused = service->dispatch("ext.other__UUID-1", "debug", "ping");
    ASSERT_TRUE(waitFor([&] { return refused->count() == 1; }));
    // Kept as a named copy because the reference to its error map, taken below, must stay valid
    // for the remaining checks.
    auto reply = refused->values()[0];
    EXPECT_FALSE(reply.result);
    ASSERT_TRUE(reply.error && reply.error->asMap());
    const auto& error = *reply.error->asMap();
    // The dictionary has exactly the keys "localized" and "debug". The first is compared whole,
    // while the second may wrap the message in more detail and is only searched for it.
    EXPECT_EQ(error.size(), 2u);
    EXPECT_EQ(error.at("localized"), Value("Invalid command API for: ext.other__UUID-1"));
    ASSERT_TRUE(error.at("debug").asString());
    EXPECT_NE(error.at("debug").asString()->find("Invalid command API for: ext.other__UUID-1"), std::string::npos);
}

TEST_F(XPCKolvaneAPITest, ResultsBecomeRepliesOfTheirThreeShapes) {
    struct Case {
        std::string name;
        Result<std::optional<Value>> result;
        ResultReply reply;
    };
    const KolvaneError failure("Could not do it");
    const std::vector<Case> cases = {
        {"a value", std::optional<Value>(Value("done")), {Value("done"), std::nullopt}},
        {"no value", std::optional<Value>(), {std::nullopt, std::nullopt}},
        {"a failure", std::unexpected(failure), {std::nullopt, Value(apiDescription(failure))}},
    };
    // Each case gets its own socket pair, apart from the fixture's, because the far end must
    // answer with a prepared Result and not with what the hub would say. The expected error uses
    // the same apiDescription() as the error dictionary elsewhere, so the subject here is which
    // half of the reply is filled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto replies = std::make_shared<Recorded<ResultReply>>();
        auto sockets = XPCConnection::makeSocketPair();
        ASSERT_TRUE(sockets);
        auto caller = XPCConnection::makeWithSocket(std::move(sockets->first), "caller");
        caller->setRemoteObjectInterface(XPCKolvaneAPIProtocol::interface());
        caller->resume();
        auto callee = XPCConnection::makeWithSocket(std::move(sockets->second), "callee");
        struct Answering {
            Result<std::optional<Value>> result;
        };
        // One table serves all three passes, as a static is initialised once. The handlers
        // therefore capture nothing and take the result of the current case from the Answering
        // object they are called with.
        static const XPCMessageTable<Answering> table(
            XPCKolvaneAPIProtocol::interface(),
            {
                {std::string(XPCKolvaneAPIProtocol::kPing), [](Answering&, const XPCArguments&, XPCReply) {}},
                {std::string(XPCKolvaneAPIProtocol::kDispatchMessage),
                 [](Answering& self, const XPCArguments&, XPCReply reply) {
                     XPCKolvaneAPI::replyWithResult(self.result, reply);
                 }},
                {std::string(XPCKolvaneAPIProtocol::kLogException), [](Answering&, const XPCArguments&, XPCReply) {}},
            });
        callee->setExportedObject(std::make_shared<Answering>(Answering{c.result}), table);
        callee->resume();
        caller->remoteObjectProxy().send(XPCKolvaneAPIProtocol::kDispatchMessage, {},
                                         [replies](std::optional<Value> result, std::optional<Value> error) {
                                             replies->add({std::move(result), std::move(error)});
                                         });
        ASSERT_TRUE(waitFor([&] { return replies->count() == 1; }));
        EXPECT_EQ(replies->values()[0], c.reply);
        caller->invalidate();
        callee->invalidate();
    }
}

TEST_F(XPCKolvaneAPITest, HandlerEventsReachTheCallbackOfTheirMessage) {
    // An event that waits for the JavaScript's answer.
    auto answered =
        relay(KolvaneAPI::CallbackParameters("select", Value(ValueMap{{"row", Value(2)}}), CallbackMode::keepAlive));
    auto sent = service->callback(0);
    ASSERT_TRUE(sent);
    // The whole map is compared, so an additional key such as "error" on a successful event would
    // fail the test.
    EXPECT_EQ(sent->arguments.values(), (ValueMap{
                                            {"commandId", Value(commandId)},
                                            {"namespace", Value("ui")},
                                            {"method", Value("render")},
                                            {"id", Value("default")},
                                            {"type", Value("select")},
                                            {"data", Value(ValueMap{{"row", Value(2)}})},
                                            {"mode", Value("keepAlive")},
                                        }));
    sent->reply.result(Value("chosen"), std::nullopt);
    auto answer = first(answered);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, Value("chosen"));

    // The JavaScript's failure reaches the handler as a message-only error.
    auto refused = relay(KolvaneAPI::CallbackParameters("select", std::nullopt, CallbackMode::once));
    sent = service->callback(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->arguments.value("mode"), Value("once"));
    // An event without data reads back with no "data" argument at all, which is different from one
    // holding a null value.
    EXPECT_FALSE(sent->arguments.value("data"));
    sent->reply.result(std::nullopt, Value("no such row"));
    answer = first(refused);
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().errorDescription(), "no such row");

    // A failed handler sends its error dictionary, and neither type, data nor mode.
    const KolvaneError failure("The request failed");
    relay(std::unexpected(failure));
    sent = service->callback(2);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->arguments.value("error"), Value(apiDescription(failure)));
    for (auto key : {"type", "data", "mode"})
        EXPECT_FALSE(sent->arguments.value(key)) << key;
    // A failed event has no completion to receive this answer; replying just finishes the
    // exchange.
    sent->reply.result(Value("ignored"), std::nullopt);

    // An answer that nobody waits for is dropped.
    auto unwaited = relay(KolvaneAPI::CallbackParameters("tick", Value(1), CallbackMode::keepAlive), false);
    sent = service->callback(3);
    ASSERT_TRUE(sent);
    // relay() set no completion for this event, so the answer arrives with nothing to call.
    sent->reply.result(Value("ignored"), std::nullopt);
    EXPECT_EQ(unwaited->count(), 0u);
}

TEST_F(XPCKolvaneAPITest, EventsWithoutAConnectionFailAsNotConnected) {
    const std::string notConnected(CommandAPIClientProtocol::kNotConnectedMessage);
    // Sent, then the service goes away without answering.
    auto pending = relay(KolvaneAPI::CallbackParameters("select", std::nullopt, CallbackMode::keepAlive));
    // Waiting for the arrival makes sure the event was delivered and is pending when the service
    // goes. Without it the test could slip into the case of sending on a connection that is
    // already dead, which comes next.
    ASSERT_TRUE(service->callback(0));
    service.reset();
    auto answer = first(pending);
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().errorDescription(), notConnected);

    // Later events fail too, whether the exported object is still there or not.
    answer = first(relay(KolvaneAPI::CallbackParameters("select", std::nullopt, CallbackMode::keepAlive)));
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().errorDescription(), notConnected);

    // Fetched while the object is alive and called after the test has dropped it, as a handler
    // that finishes late would do.
    auto callback = exported->relayCallback(commandId, "ui", "render", "default");
    exported.reset();
    launcher.reset(); // its queue may still hold the exported object for a moment
    // Clears the previous failure, since the wait below would otherwise succeed at once on the old
    // answer.
    answer = std::nullopt;
    callback(KolvaneAPI::CallbackParameters("select", std::nullopt, CallbackMode::keepAlive,
                                            [&](Result<std::optional<Value>> a) { answer = std::move(a); }));
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error().errorDescription(), notConnected);
}

TEST_F(XPCKolvaneAPITest, ExceptionsReachTheHubOnlyWithAValidCommandId) {
    const ValueMap exception{{"name", Value("TypeError")}, {"message", Value("x is undefined")}};
    // The invalid report goes first. Once the valid one has shown up in the app manager, the log
    // line of the earlier one is expected in the captured output as well.
    auto output = captureStandardOutput([&] {
        XPCArguments bad;
        bad.set("commandId", Value("not an id")).set("exception", Value(exception));
        service->connection->remoteObjectProxy().send(XPCKolvaneAPIProtocol::kLogException, std::move(bad));
        XPCArguments good;
        good.set("commandId", Value(commandId)).set("exception", Value(exception));
        service->connection->remoteObjectProxy().send(XPCKolvaneAPIProtocol::kLogException, std::move(good));
        // The main queue has to be run here for the error to reach the app manager; a plain wait
        // on this thread would leave that work queued.
        drainMainQueueUntil([&] { return !appManager->errors().empty(); });
    });
    EXPECT_NE(output.find("Invalid command id: not an id"), std::string::npos) << output;
    // Exactly one error proves that the report with the invalid id was logged and went no further.
    ASSERT_EQ(appManager->errors().size(), 1u);
    EXPECT_EQ(appManager->errors()[0].title, "Exception");
    EXPECT_EQ(appManager->errors()[0].description, "TypeError: x is undefined");
}

} // namespace
} // namespace kolvane::test
