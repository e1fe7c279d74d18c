// Cancelling requests: by identifier, and all of a command's when it goes away.
#include "HTTPHandlerTestSupport.hpp"

#include "KolvaneCommands/API/Networking/CommandAPI+Networking.hpp"

#include "Platform/Foundation/UUID.hpp"

#include <atomic>
#include <condition_variable>

namespace kolvane::test {
namespace {

// Adds a route that never answers, so a request to it stays open until something ends it. An open
// connection on the server then stands for a running request, and the tests read a cancellation
// from the number of connections going down.
class HTTPRequestCancellation : public HTTPHandlerTest {
  protected:
    void SetUp() override {
        HTTPHandlerTest::SetUp();
        server.route("/hang", HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::never});
    }

    // Requests that the server received and holds without an answer.
    std::vector<std::unique_ptr<NetMessage>> hangingRequests(std::size_t count, const ExtensionPackage& package) {
        std::vector<std::unique_ptr<NetMessage>> messages;
        for (std::size_t i = 0; i < count; ++i) {
            messages.push_back(get(server.url("/hang"), &package));
            EXPECT_TRUE(*messages.back()->reply);
        }
        // Both waits compare the server's totals with count, not what this call added. After three
        // earlier requests a call with count 1 passes at once, so a test that mixes calls has to
        // wait for the sum itself.
        EXPECT_TRUE(waitFor([&] { return server.requests().size() >= count; }));
        EXPECT_TRUE(waitFor([&] { return server.openConnections() >= count; }));
        return messages;
    }
};

TEST_F(HTTPRequestCancellation, ACancelledRequestNeverCallsBack) {
    auto messages = hangingRequests(2, command);
    auto cancel = send("cancelHTTPRequest", {{"id", Value(messages[0]->requestId())}});
    ASSERT_TRUE(*cancel->reply);
    EXPECT_EQ(**cancel->reply, std::nullopt) << "success without a value";

    // Its connection is dropped; the other request still runs.
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 1; }));
    // A callback that does not come cannot be waited for, so responses are settled first and the
    // counts are read afterwards.
    settleResponses();
    EXPECT_EQ(messages[0]->callback.count(), 0u);
    EXPECT_EQ(messages[1]->callback.count(), 0u);

    // Cancelling it again, or an identifier never handed out, changes nothing:
    // the other request still runs until it is cancelled itself.
    for (const auto& id : {messages[0]->requestId(), std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301")}) {
        auto again = send("cancelHTTPRequest", {{"id", Value(id)}});
        ASSERT_TRUE(*again->reply);
        EXPECT_EQ(**again->reply, std::nullopt);
    }
    // Sampled because settling leaves a connection of its own open. From two connections, the wait
    // below expects one.
    const auto open = server.openConnections(); // the hanging request's and the settling one's
    ASSERT_TRUE(*send("cancelHTTPRequest", {{"id", Value(messages[1]->requestId())}})->reply);
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == open - 1; }));
    settleResponses();
    EXPECT_EQ(messages[1]->callback.count(), 0u);
}

TEST_F(HTTPRequestCancellation, CancellingNeedsATextIdentifier) {
    // No identifier, one of another type and one under a key in the wrong case give the same
    // error: the key is matched exactly, and a number is not turned into text.
    for (const auto& arguments : {ValueMap{}, ValueMap{{"id", Value(1)}}, ValueMap{{"ID", Value("x")}}}) {
        SCOPED_TRACE(Value(arguments).description());
        auto message = send("cancelHTTPRequest", arguments);
        ASSERT_FALSE(*message->reply);
        EXPECT_EQ(message->reply->error().localizedDescription(), "Invalid request ID");
    }
}

TEST_F(HTTPRequestCancellation, ARequestCancelledAfterItsResponseArrivedNeverCallsBack) {
    std::atomic<bool> answered = false;
    server.route("/quick", [&](const HTTPTestRequest&) {
        answered = true;
        return HTTPTestResponse{.body = "quick"};
    });
    // Holds back the handling of every response until the request is cancelled.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false; // guarded by mutex
    // Occupies the callback queue, so handling queued behind this block cannot start. The wait has
    // a predicate, so a release that comes before the block runs is not lost: it finds open
    // already true and returns.
    httpCallbackQueue().async([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
    });

    auto message = get(server.url("/quick"));
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    auto cancel = send("cancelHTTPRequest", {{"id", Value(message->requestId())}});
    ASSERT_TRUE(*cancel->reply);
    {
        // Changing the flag under the mutex keeps the change from falling between the waiting
        // block's check and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    // Settling has to follow the release: while the queue is blocked, a count of zero would prove
    // nothing.
    settleResponses();
    EXPECT_EQ(message->callback.count(), 0u);
}

TEST_F(HTTPRequestCancellation, AReleasedCommandCancelsItsRequestsWithoutCallingBack) {
    const auto leaving = makePackage("leaving");
    load(leaving);
    auto leavingMessages = hangingRequests(3, leaving);
    auto stayingMessages = hangingRequests(1, command);
    // Three plus one. The second hangingRequests call could already be satisfied by the first
    // three connections, so the fourth is awaited here.
    ASSERT_TRUE(waitFor([&] { return server.openConnections() == 4; }));

    std::optional<Result<Unit>> unloaded;
    hub->unloadCommand(leaving.launchCommand->id, [&](Result<Unit> result) { unloaded = std::move(result); });
    // Checked without waiting: the completion has to run before unloadCommand returns.
    ASSERT_TRUE(unloaded && *unloaded);
    EXPECT_EQ(hub->api(leaving.launchCommand->id), nullptr);

    // Only the released command's requests end.
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 1; }));
    settleResponses();
    for (const auto& message : leavingMessages)
        EXPECT_EQ(message->callback.count(), 0u);
    EXPECT_EQ(stayingMessages[0]->callback.count(), 0u);
}

TEST_F(HTTPRequestCancellation, TheStartedTaskCancelsOnlyWhileTheCommandLives) {
    auto api = hub->api(command.launchCommand->id);
    ASSERT_TRUE(api);
    std::atomic<int> completions = 0;
    CommandAPI::HTTPRequest request{.url = URL::parse(server.url("/hang"))};
    auto task = api->resumeHTTPRequest(request, [&](Result<CommandAPI::HTTPResponse>) { ++completions; });
    ASSERT_TRUE(task);
    EXPECT_TRUE(UUID::parse(task->id()));
    ASSERT_TRUE(waitFor([&] { return server.openConnections() == 1; }));
    task->cancel();
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; }));

    auto later = api->resumeHTTPRequest(request, [&](Result<CommandAPI::HTTPResponse>) { ++completions; });
    ASSERT_TRUE(later);
    ASSERT_TRUE(waitFor([&] { return server.openConnections() == 1; }));
    // The test gives up its own reference before unloading, since that reference would keep the
    // object alive. The expired weak pointer then shows that unloading released the last one.
    std::weak_ptr<CommandAPI> weak = api;
    api.reset();
    hub->unloadCommand(command.launchCommand->id, [](Result<Unit>) {});
    EXPECT_TRUE(weak.expired());
    later->cancel(); // the command is gone: nothing left to cancel
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; }));
    load(command);
    settleResponses();
    EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace kolvane::test
