/*
 * Connects two ends of a socket pair inside one process and checks how calls, replies and failures
 * travel between them. ConnectedPair gives each end an exported object with its message table and
 * the interface of the other end, then resumes both. A call goes from a proxy through the socket
 * to a handler on the receiving connection's queue, and the answer comes back to the reply block,
 * on a lane if one was given. Handlers and reply blocks run on other threads, so results go into
 * recorders that the tests wait on before comparing.
 */
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/XPCLane.hpp"
#include "XPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using test::Gate;
using test::Recorded;
using test::ResultReply;
using test::waitFor;

// Lists each message with its parameter names and the kind of reply it gives. TestService::table()
// needs a handler for every entry, and a send that does not fit its entry stops the process, as
// the death tests at the end show.
XPCInterface serviceInterface() {
    return XPCInterface("XPCTestServiceProtocol",
                        {
                            {"pingWithReply:", {}, XPCReplyKind::text},
                            {"echoWithValue:reply:", {"value"}, XPCReplyKind::resultAndError},
                            {"noteWithText:", {"text"}, XPCReplyKind::none},
                            {"holdWithReply:", {}, XPCReplyKind::resultAndError},
                            {"holdTextWithReply:", {}, XPCReplyKind::text},
                            {"replyTwiceWithReply:", {}, XPCReplyKind::resultAndError},
                            {"askBackWithNumber:reply:", {"number"}, XPCReplyKind::resultAndError},
                        });
}

XPCInterface clientInterface() {
    return XPCInterface("XPCTestClientProtocol",
                        {{"doubleWithNumber:reply:", {"number"}, XPCReplyKind::resultAndError}});
}

// The object that one end of the pair exports.
struct TestService {
    // Calls back to the client end. Empty until ConnectedPair fills it in, because the service is
    // made before the connection that supplies the proxy; askBackWithNumber relies on it being
    // set.
    std::optional<XPCRemoteProxy> client;
    // A stand-by queue until ConnectedPair puts in that of the service's connection. This must
    // happen before resume(), or noteWithText would compare against the wrong queue.
    DispatchQueue queue = DispatchQueue("unset");
    Recorded<std::string> notes;
    // Whether each note ran on the connection's queue, with no other handler at the same time.
    std::atomic<int> running{0};
    std::atomic<bool> misplaced{false};
    std::mutex mutex;
    // Replies kept without an answer. As long as they stay here, their calls remain pending at the
    // sender, which is how tests get calls to lose.
    std::vector<XPCReply> held; // guarded by mutex

    static const XPCMessageTable<TestService>& table() {
        // Built on first use and shared by all services. That works because handlers get their
        // service as a parameter and capture nothing.
        static const XPCMessageTable<TestService> table(
            serviceInterface(),
            {
                {"pingWithReply:", [](TestService&, const XPCArguments&, XPCReply reply) { reply.text("pong"); }},
                {"echoWithValue:reply:", [](TestService&, const XPCArguments& arguments,
                                            XPCReply reply) { reply.result(arguments.value("value"), std::nullopt); }},
                {"noteWithText:",
                 [](TestService& service, const XPCArguments& arguments, XPCReply reply) {
                     // fetch_add returns the count before adding, so anything but 0 means that
                     // another note is still running. The flag is only ever raised, so a single
                     // misplaced note among hundreds is still seen at the end.
                     if (service.running.fetch_add(1) != 0 || !service.queue.isCurrent() || reply.isExpected())
                         service.misplaced = true;
                     service.notes.add(arguments.text("text"));
                     service.running.fetch_sub(1);
                 }},
                {"holdWithReply:",
                 [](TestService& service, const XPCArguments&, XPCReply reply) { service.hold(reply); }},
                {"holdTextWithReply:",
                 [](TestService& service, const XPCArguments&, XPCReply reply) { service.hold(reply); }},
                {"replyTwiceWithReply:",
                 [](TestService&, const XPCArguments&, XPCReply reply) {
                     // Tries to answer one call three times, twice through the block and once
                     // through the reply itself. The caller must see only "first".
                     auto block = reply.resultBlock();
                     block(Value("first"), std::nullopt);
                     block(Value("second"), std::nullopt);
                     reply.result(Value("third"), std::nullopt);
                 }},
                // Waits on the connection's queue for the other side's answer to its own call.
                {"askBackWithNumber:reply:",
                 [](TestService& service, const XPCArguments& arguments, XPCReply reply) {
                     // The answer and the gate are shared with the reply block, as that block may
                     // still run after this handler has given up waiting and returned.
                     auto answer = std::make_shared<std::optional<Value>>();
                     auto gate = std::make_shared<Gate>();
                     service.client->send(
                         "doubleWithNumber:reply:", XPCArguments().set("number", arguments.value("number")),
                         [answer, gate](std::optional<Value> result, std::optional<Value>) {
                             *answer = std::move(result);
                             // Opened after the answer is stored, so the waiting handler cannot
                             // read it half written.
                             gate->open();
                         });
                     if (gate->waitOpen()) reply.result(*answer, std::nullopt);
                 }},
            });
        return table;
    }

    // Runs on the connection's queue while the test thread polls heldCount(), hence the lock in
    // both.
    void hold(XPCReply reply) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
    }
    std::size_t heldCount() {
        std::lock_guard lock(mutex);
        return held.size();
    }
};

struct TestClient {
    Recorded<std::int64_t> numbers;

    static const XPCMessageTable<TestClient>& table() {
        static const XPCMessageTable<TestClient> table(
            clientInterface(),
            {{"doubleWithNumber:reply:", [](TestClient& client, const XPCArguments& arguments, XPCReply reply) {
                  // Requires the argument to be present; a value that is not an integer counts as
                  // 0. For 21 the answer is 42.
                  auto number = arguments.value("number")->asInteger().value_or(0);
                  // Recorded before the reply goes out, so whoever has seen the answer can also
                  // rely on finding the number here.
                  client.numbers.add(number);
                  reply.result(Value(number * 2), std::nullopt);
              }}});
        return table;
    }
};

// Two connections over one socket pair in this process, each exporting an object.
struct ConnectedPair {
    std::shared_ptr<TestService> service = std::make_shared<TestService>();
    std::shared_ptr<TestClient> client = std::make_shared<TestClient>();
    std::shared_ptr<XPCConnection> serviceEnd;
    std::shared_ptr<XPCConnection> clientEnd;
    // The counters are shared with the invalidation handlers, which run on the connections' queues
    // after invalidate() returns and may do so when the pair is already gone.
    std::shared_ptr<std::atomic<int>> serviceInvalidations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> clientInvalidations = std::make_shared<std::atomic<int>>(0);
    Recorded<std::string> proxyErrors;

    // Sets up both ends completely before resuming either, since a message may be delivered as
    // soon as both run and its handler then needs the queue, the table and the proxy back. With
    // resume false the test chooses when each end starts.
    explicit ConnectedPair(bool resume = true) {
        auto sockets = XPCConnection::makeSocketPair();
        EXPECT_TRUE(sockets);
        serviceEnd = XPCConnection::makeWithSocket(std::move(sockets->first), "service");
        clientEnd = XPCConnection::makeWithSocket(std::move(sockets->second), "client");
        service->queue = serviceEnd->queue();
        serviceEnd->setExportedObject(service, TestService::table());
        serviceEnd->setRemoteObjectInterface(clientInterface());
        service->client = serviceEnd->remoteObjectProxy();
        clientEnd->setExportedObject(client, TestClient::table());
        clientEnd->setRemoteObjectInterface(serviceInterface());
        serviceEnd->setInvalidationHandler([count = serviceInvalidations] { ++*count; });
        clientEnd->setInvalidationHandler([count = clientInvalidations] { ++*count; });
        if (resume) {
            serviceEnd->resume();
            clientEnd->resume();
        }
    }
    ~ConnectedPair() {
        // Tests may have reset an end themselves to see what happens when it is let go, so either
        // pointer can be null.
        if (serviceEnd) serviceEnd->invalidate();
        if (clientEnd) clientEnd->invalidate();
    }

    // The error handler refers to this pair, which must outlive the calls sent through the proxy.
    // Tests that lose calls on purpose therefore make a proxy with a handler of their own.
    XPCRemoteProxy proxy() {
        return clientEnd->remoteObjectProxyWithErrorHandler(
            [this](ErrorPtr error) { proxyErrors.add(error->localizedDescription()); });
    }
};

// Keeps a reference to the recorder, which has to live until the last reply has run. Both
// optionals are passed on as they are, so an absent result stays distinct from a null one.
XPCResultReply recordInto(Recorded<ResultReply>& replies) {
    return [&replies](std::optional<Value> result, std::optional<Value> error) {
        replies.add({std::move(result), std::move(error)});
    };
}

TEST(XPCConnection, RoundTripsArgumentsAndRepliesKeepingAbsentApartFromNull) {
    ConnectedPair pair;
    auto proxy = pair.proxy();
    struct Case {
        std::string name;
        std::optional<Value> value;
    };
    // The integer is -(2^53 + 1), which a double cannot hold: sent through one it would come back
    // as -9007199254740992. The bytes include 0, which would end a C string, and 255, which never
    // occurs in UTF-8.
    const Case cases[] = {
        {"absent", std::nullopt},
        {"null", Value()},
        {"integer", Value(std::int64_t{-9007199254740993})},
        {"double", Value(2.5)},
        {"bytes", Value(Bytes{0, 255, 10})},
        {"nested", Value(ValueMap{{"list", Value(ValueList{Value("a"), Value(true)})}, {"empty", Value(ValueMap{})}})},
    };
    Recorded<ResultReply> replies;
    for (const auto& c : cases)
        proxy.send("echoWithValue:reply:", XPCArguments().set("value", c.value), recordInto(replies));
    ASSERT_TRUE(waitFor([&] { return replies.count() == std::size(cases); }));
    auto values = replies.values();
    // Matching by position works because the service handles the calls one at a time in the order
    // sent, and answers each within its handler.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(values[i].result, cases[i].value);
        EXPECT_FALSE(values[i].error.has_value());
    }

    Recorded<std::string> texts;
    proxy.send("pingWithReply:", {}, [&texts](std::string text) { texts.add(std::move(text)); });
    proxy.send("noteWithText:", XPCArguments().set("text", Value("one way")));
    ASSERT_TRUE(waitFor([&] { return texts.count() == 1 && pair.service->notes.count() == 1; }));
    EXPECT_EQ(texts.values(), std::vector<std::string>{"pong"});
    EXPECT_EQ(pair.service->notes.values(), std::vector<std::string>{"one way"});
    EXPECT_EQ(pair.proxyErrors.count(), 0u);
    EXPECT_TRUE(pair.clientEnd->isValid());
}

TEST(XPCConnection, DeliversCallsInOrderOneAtATimeOnItsQueue) {
    ConnectedPair pair;
    auto proxy = pair.proxy();
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        sent.push_back("note " + std::to_string(i));
        proxy.send("noteWithText:", XPCArguments().set("text", Value(sent.back())));
    }
    ASSERT_TRUE(waitFor([&] { return pair.service->notes.count() == sent.size(); }));
    // Comparing whole vectors checks the order as well as the contents: two notes that changed
    // places would fail it.
    EXPECT_EQ(pair.service->notes.values(), sent);
    EXPECT_FALSE(pair.service->misplaced);
}

// A wait for a message still arriving knows it has arrived once it is handed
// over: a block queued after that runs after the message's handler.
TEST(XPCConnection, CountsAMessageHandedOverOnceItsCallIsQueued) {
    ConnectedPair pair;
    auto proxy = pair.proxy();
    // Later counts are compared with this one, so whatever arrived before the first note does not
    // matter.
    const auto before = pair.serviceEnd->arrivals();
    for (std::size_t sent = 1; sent <= 20; ++sent) {
        SCOPED_TRACE(sent);
        // Every other one larger than the reader's buffer, read on its own.
        const std::string text(sent % 2 == 0 ? 300 * 1024 : 10, 'x');
        proxy.send("noteWithText:", XPCArguments().set("text", Value(text)));
        ASSERT_TRUE(
            waitFor([&] { return pair.serviceEnd->arrivals().framesHandedOver - before.framesHandedOver == sent; }));
        // No waiting for the note here: the queue runs its blocks in order, so a block added after
        // the handover runs behind the note's handler. Were the frame counted before its call was
        // queued, this block could get ahead and find one note too few.
        std::size_t handled = 0;
        pair.serviceEnd->queue().sync([&] { handled = pair.service->notes.count(); });
        EXPECT_EQ(handled, sent);
    }
    const auto after = pair.serviceEnd->arrivals();
    EXPECT_EQ(after.framesBegun - before.framesBegun, 20u);
    // The 10 even rounds carry 300 KiB of text each, 3072000 bytes together. The small notes and
    // whatever surrounds the text come on top, so the total must be greater.
    EXPECT_GT(after.bytes - before.bytes, 10u * 300 * 1024);
}

TEST(XPCConnection, SendsSafelyFromManyThreadsAndMatchesEachReplyToItsCall) {
    ConnectedPair pair;
    auto proxy = pair.proxy();
    constexpr int kThreads = 8, kCalls = 100;
    Recorded<std::pair<std::int64_t, std::optional<Value>>> replies;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Unique across threads because kCalls stays below 1000: call 99 of thread 7 is
                // 7099, and thread 8 would start at 8000.
                std::int64_t id = t * 1000 + i;
                // A payload big enough that writes from different threads would tear if not whole.
                ValueMap value{{"id", Value(id)}, {"padding", Value(std::string(20000, 'x'))}};
                proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(value)),
                           [&replies, id](std::optional<Value> result, std::optional<Value>) {
                               replies.add({id, std::move(result)});
                           });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(waitFor([&] { return replies.count() == kThreads * kCalls; }));
    // There are 800 replies for 800 calls. If no id comes twice, each call was answered exactly
    // once.
    std::set<std::int64_t> seen;
    for (const auto& [id, result] : replies.values()) {
        ASSERT_TRUE(result && result->find("id"));
        // The captured id belongs to the call and the echoed one to the reply, so a reply given to
        // another call's block shows up as a difference.
        EXPECT_EQ(result->find("id")->asInteger(), id);
        EXPECT_TRUE(seen.insert(id).second) << "reply twice for " << id;
    }
    EXPECT_TRUE(pair.clientEnd->isValid());
}

TEST(XPCConnection, AHandlerWaitingOnItsQueueStillGetsItsReply) {
    ConnectedPair pair;
    Recorded<ResultReply> replies;
    // The service asks the client to double 21 and blocks its own queue until the 42 is there. If
    // that reply had to pass through the same queue, it would wait behind the handler that waits
    // for it.
    pair.proxy().send("askBackWithNumber:reply:", XPCArguments().set("number", Value(21)), recordInto(replies));
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1; }));
    EXPECT_EQ(replies.values()[0], (ResultReply{Value(42), std::nullopt}));
}

// Replies run on the thread that read them while no one waits; a reply block
// that waits for a later message of the peer must not stop the reading.
TEST(XPCConnection, AReplyBlockWaitingForACallOfThePeerStillGetsIt) {
    ConnectedPair pair;
    Recorded<ResultReply> replies;
    Recorded<ResultReply> doubled;
    // The reply block makes the service call back with 4 and then waits for the client to have
    // handled that call. This can succeed only if the client end goes on reading while the block
    // is still running.
    pair.proxy().send("echoWithValue:reply:", XPCArguments().set("value", Value("first")),
                      [&](std::optional<Value> result, std::optional<Value> error) {
                          pair.service->client->send("doubleWithNumber:reply:", XPCArguments().set("number", Value(4)),
                                                     recordInto(doubled));
                          // Shorter than the test's own wait, so that a failure here ends cleanly.
                          EXPECT_TRUE(
                              waitFor([&] { return pair.client->numbers.count() == 1; }, std::chrono::seconds(5)));
                          replies.add({std::move(result), std::move(error)});
                      });
    // Two things have to finish: the outer reply block, and the answer 8 on its way back to the
    // service.
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1 && doubled.count() == 1; }));
    EXPECT_EQ(replies.values()[0], (ResultReply{Value("first"), std::nullopt}));
    EXPECT_EQ(doubled.values()[0], (ResultReply{Value(8), std::nullopt}));
    // The connection reads on as before.
    pair.proxy().send("echoWithValue:reply:", XPCArguments().set("value", Value("after")), recordInto(replies));
    ASSERT_TRUE(waitFor([&] { return replies.count() == 2; }));
    EXPECT_EQ(replies.values()[1], (ResultReply{Value("after"), std::nullopt}));
}

// Replies may be given a lane of the caller's: they run on its queue, in order,
// and a lane whose queue is busy holds up no other reply.
TEST(XPCConnection, RepliesGivenALaneRunOnItsQueueInOrderWithoutHoldingUpOthers) {
    ConnectedPair pair;
    DispatchQueue queue("reply-lane");
    auto lane = std::make_shared<XPCLane>(queue);
    // Both gates are shared with the block on the queue, which may still hold them when the test
    // has ended.
    auto busy = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    // Frees the queue however the test ends.
    std::shared_ptr<void> freeQueue(nullptr, [busy](void*) { busy->open(); });
    queue.async([busy, started] {
        started->open();
        busy->waitOpen(std::chrono::seconds(60));
    });
    // Makes sure that the queue is really blocked before anything is sent. Otherwise laned replies
    // could run early and the check for none of them would fail by chance.
    ASSERT_TRUE(started->waitOpen());

    Recorded<std::string> laned;
    auto proxy = pair.proxy();
    auto sendLaned = [&](const std::string& text) {
        proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(text)), lane,
                   [&laned, queue](std::optional<Value> result, std::optional<Value> error) {
                       // Whatever goes wrong is written into the text, whether a missing echo, an
                       // error or the wrong queue. The one comparison at the end thus covers
                       // contents, order and place together.
                       const auto* echoed = result ? result->asString() : nullptr;
                       laned.add((echoed ? *echoed : "no echo") + (error ? " with an error" : "") +
                                 (queue.isCurrent() ? "" : " off the lane"));
                   });
    };
    for (const auto* text : {"first", "second", "third"})
        sendLaned(text);
    Recorded<ResultReply> others;
    proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value("other")), recordInto(others));
    ASSERT_TRUE(waitFor([&] { return others.count() == 1; }));
    EXPECT_EQ(others.values()[0], (ResultReply{Value("other"), std::nullopt}));
    // The other call was sent last and answers come back in the order of the calls, so the three
    // laned replies have already arrived and are waiting for their queue.
    EXPECT_EQ(laned.count(), 0u);

    busy->open();
    ASSERT_TRUE(waitFor([&] { return laned.count() == 3; }));
    // Once the queue is idle, a reply runs there as well.
    sendLaned("fourth");
    ASSERT_TRUE(waitFor([&] { return laned.count() == 4; }));
    EXPECT_EQ(laned.values(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_TRUE(pair.clientEnd->isValid());
    EXPECT_TRUE(pair.proxyErrors.values().empty());
}

// However a call with a lane fails, its error handler and then its reply run on the lane.
TEST(XPCConnection, ACallGivenALaneFailsOnItsQueue) {
    // The two texts are parts that the proxy's error and the error passed to the reply block must
    // contain.
    struct Case {
        std::string name;
        // Sends the call through the proxy and makes it fail.
        std::function<void(ConnectedPair&, const XPCRemoteProxy&, const std::shared_ptr<XPCLane>&, XPCResultReply)>
            fail;
        std::string error;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"lost with the connection",
         [](ConnectedPair& pair, const XPCRemoteProxy& proxy, const std::shared_ptr<XPCLane>& lane,
            XPCResultReply reply) {
             // Waits until the service holds the call, so that it is lost while awaiting its
             // answer and not while still being sent.
             proxy.send("holdWithReply:", {}, lane, std::move(reply));
             ASSERT_TRUE(waitFor([&] { return pair.service->heldCount() == 1; }));
             pair.serviceEnd->invalidate();
         },
         "Connection invalidated", "Connection lost"},
        {"refused by the writer",
         [](ConnectedPair&, const XPCRemoteProxy& proxy, const std::shared_ptr<XPCLane>& lane, XPCResultReply reply) {
             // A lone 0xff byte is not valid UTF-8. The call is expected to fail on the sending
             // side, with the connection itself not being the cause.
             proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(std::string("\xff"))), lane,
                        std::move(reply));
         },
         "not sent", "not sent"},
        {"sent after the connection went",
         [](ConnectedPair& pair, const XPCRemoteProxy& proxy, const std::shared_ptr<XPCLane>& lane,
            XPCResultReply reply) {
             // The pair gives up its reference as well, leaving the proxy to report the failure on
             // the lane without the connection's help from the pair.
             pair.clientEnd->invalidate();
             pair.clientEnd.reset();
             proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(1)), lane, std::move(reply));
         },
         "Connection invalidated", "Connection lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        DispatchQueue queue("failing-lane");
        auto lane = std::make_shared<XPCLane>(queue);
        // What ran, in order, and whether on the lane's queue.
        auto events = std::make_shared<Recorded<std::string>>();
        // Evaluated inside the handlers, so it tells where they run and not where they were made.
        auto where = [queue] { return queue.isCurrent() ? " on the lane" : " elsewhere"; };
        auto proxy = pair.clientEnd->remoteObjectProxyWithErrorHandler(
            [events, where](ErrorPtr error) { events->add("error: " + error->localizedDescription() + where()); });
        c.fail(pair, proxy, lane, [events, where](std::optional<Value> result, std::optional<Value> error) {
            const auto* text = error ? error->asString() : nullptr;
            events->add(std::string(result ? "result" : "reply") + ": " + (text ? *text : "no error") + where());
        });
        ASSERT_TRUE(waitFor([&] { return events->count() == 2; }));
        const auto seen = events->values();
        // The order matters: the error handler comes first and the reply block second, both on the
        // lane.
        EXPECT_TRUE(seen[0].starts_with("error: ")) << seen[0];
        EXPECT_NE(seen[0].find(c.error), std::string::npos) << seen[0];
        EXPECT_TRUE(seen[0].ends_with(" on the lane")) << seen[0];
        // The prefix also tells that no result came along with the error, as the text would then
        // begin with "result: ".
        EXPECT_TRUE(seen[1].starts_with("reply: ")) << seen[1];
        EXPECT_NE(seen[1].find(c.reply), std::string::npos) << seen[1];
        EXPECT_TRUE(seen[1].ends_with(" on the lane")) << seen[1];
    }
}

// Calls lost because their own side invalidated the connection were given up on
// purpose; those lost because the peer went were not.
TEST(XPCConnection, ALostCallSaysWhetherItsOwnSideClosedTheConnection) {
    // Each case loses one call in its own way and says what isClosedByOwner must answer for the
    // error that results.
    struct Case {
        std::string name;
        std::function<void(ConnectedPair&, const XPCRemoteProxy&)> lose;
        bool closedByOwner;
    };
    // Leaves a call unanswered at the service and waits until it is there, so that the
    // invalidation that follows hits a pending call.
    auto held = [](ConnectedPair& pair, const XPCRemoteProxy& proxy) {
        proxy.send("holdWithReply:", {}, [](std::optional<Value>, std::optional<Value>) {});
        ASSERT_TRUE(waitFor([&] { return pair.service->heldCount() == 1; }));
    };
    const std::vector<Case> cases = {
        {"invalidated by its own side",
         [&](ConnectedPair& pair, const XPCRemoteProxy& proxy) {
             held(pair, proxy);
             pair.clientEnd->invalidate();
         },
         true},
        {"sent after its own side invalidated it",
         [](ConnectedPair& pair, const XPCRemoteProxy& proxy) {
             pair.clientEnd->invalidate();
             proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(1)),
                        [](std::optional<Value>, std::optional<Value>) {});
         },
         true},
        {"invalidated by the peer",
         [&](ConnectedPair& pair, const XPCRemoteProxy& proxy) {
             held(pair, proxy);
             pair.serviceEnd->invalidate();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        auto errors = std::make_shared<Recorded<ErrorPtr>>();
        auto proxy =
            pair.clientEnd->remoteObjectProxyWithErrorHandler([errors](ErrorPtr error) { errors->add(error); });
        c.lose(pair, proxy);
        ASSERT_TRUE(waitFor([&] { return errors->count() == 1; }));
        const auto error = errors->values().front();
        // The text is the same in all three cases, so a caller that wants to tell them apart has
        // to ask isClosedByOwner.
        EXPECT_EQ(error->localizedDescription(), "Connection invalidated");
        EXPECT_EQ(isClosedByOwner(error), c.closedByOwner);
    }
}

TEST(XPCConnection, AnswersEachCallAtMostOnce) {
    ConnectedPair pair;
    Recorded<ResultReply> replies;
    auto proxy = pair.proxy();
    proxy.send("replyTwiceWithReply:", {}, recordInto(replies));
    // A later round trip proves that the extra answers had their chance to arrive.
    proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value("after")), recordInto(replies));
    // At least two rather than exactly two: an extra answer to the first call would arrive ahead
    // of "after" and then fail the comparison below instead of the wait.
    ASSERT_TRUE(waitFor([&] { return replies.count() >= 2; }));
    EXPECT_EQ(replies.values(),
              (std::vector<ResultReply>{{Value("first"), std::nullopt}, {Value("after"), std::nullopt}}));
    EXPECT_TRUE(pair.clientEnd->isValid());
}

TEST(XPCConnection, LostConnectionRunsEachErrorHandlerOnceThenFailsResultReplies) {
    test::XPCLogCapture log;
    ConnectedPair pair;
    // Per call, in the order they ran: "error" from the proxy's handler, "reply" from the reply block.
    Recorded<std::string> events;
    auto proxy = pair.clientEnd->remoteObjectProxyWithErrorHandler(
        [&events](ErrorPtr error) { events.add("error: " + error->localizedDescription()); });
    Recorded<ResultReply> replies;
    Recorded<std::string> texts;
    for (int i = 0; i < 2; ++i)
        proxy.send("holdWithReply:", {}, [&](std::optional<Value> result, std::optional<Value> error) {
            events.add("reply");
            replies.add({std::move(result), std::move(error)});
        });
    proxy.send("holdTextWithReply:", {}, [&texts](std::string text) { texts.add(std::move(text)); });
    ASSERT_TRUE(waitFor([&] { return pair.service->heldCount() == 3; }));
    // The two result calls and the text call all count as pending.
    EXPECT_EQ(pair.clientEnd->pendingReplyCount(), 3u);

    pair.serviceEnd->invalidate();
    // Each side's invalidation handler runs on its own connection's queue, after invalidate() returns.
    ASSERT_TRUE(waitFor(
        [&] { return events.count() == 5 && *pair.clientInvalidations == 1 && *pair.serviceInvalidations == 1; }));
    // Five events from three calls: error and reply for each of the two result calls, then the
    // error alone for the text call. A text reply has no way to carry an error, so its block is
    // not run and texts stays empty.
    EXPECT_EQ(events.values(),
              (std::vector<std::string>{"error: Connection invalidated", "reply", "error: Connection invalidated",
                                        "reply", "error: Connection invalidated"}));
    for (const auto& reply : replies.values())
        EXPECT_EQ(reply, (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_EQ(pair.clientEnd->pendingReplyCount(), 0u);

    // The held answers of the other side go nowhere now, and nothing runs twice.
    {
        // Answers the held calls after the connection is gone. Their senders have already been
        // told of the loss, so no reply block may run again.
        std::lock_guard lock(pair.service->mutex);
        for (auto& reply : pair.service->held)
            reply.result(Value("late"), std::nullopt);
    }
    // A message on the dead connection fails at once, the same way.
    proxy.send("echoWithValue:reply:", {}, [&](std::optional<Value> result, std::optional<Value> error) {
        events.add("reply");
        replies.add({std::move(result), std::move(error)});
    });
    // Five events from before plus one error and one reply for the new call. Anything set off by
    // the late answers would show in these counts or in texts.
    ASSERT_TRUE(waitFor([&] { return events.count() == 7; }));
    EXPECT_EQ(replies.values().back(), (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_EQ(texts.count(), 0u);
    // This end was already invalidated by the loss of its peer, so the call must not run the
    // handler again.
    pair.clientEnd->invalidate();
    EXPECT_EQ(*pair.clientInvalidations, 1);
    EXPECT_FALSE(log.hasError("invalidating")) << log.all();
}

TEST(XPCConnection, MessagesSentBeforeResumeWaitForIt) {
    ConnectedPair pair(/*resume=*/false);
    Recorded<ResultReply> replies;
    pair.proxy().send("noteWithText:", XPCArguments().set("text", Value("early")));
    pair.proxy().send("echoWithValue:reply:", XPCArguments().set("value", Value(1)), recordInto(replies));
    EXPECT_EQ(pair.clientEnd->pendingReplyCount(), 1u) << "a message without a reply waits for none";
    // Resuming the receiver alone brings nothing: the sender keeps its messages until it is
    // resumed itself. The short wait below is meant to run out.
    pair.serviceEnd->resume();
    ASSERT_FALSE(waitFor([&] { return pair.service->notes.count() > 0; }, std::chrono::milliseconds(200)));
    pair.clientEnd->resume();
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1; }));
    // No separate wait is needed. The note was sent before the echo, so it has been handled by the
    // time the echo's reply is here.
    EXPECT_EQ(pair.service->notes.values(), std::vector<std::string>{"early"});
    EXPECT_EQ(replies.values()[0].result, Value(1));
    EXPECT_EQ(pair.clientEnd->pendingReplyCount(), 0u);
}

TEST(XPCConnection, LettingGoOfAConnectionFailsItsPendingCalls) {
    // Declared outside the block because the handlers refer to them and may run after the pair has
    // been destroyed.
    Recorded<ResultReply> replies;
    Recorded<std::string> errors;
    {
        ConnectedPair pair;
        pair.clientEnd
            ->remoteObjectProxyWithErrorHandler(
                [&errors](ErrorPtr error) { errors.add(error->localizedDescription()); })
            .send("holdWithReply:", {}, recordInto(replies));
        // The call has to reach the service first, so that it is pending when its connection goes
        // away.
        ASSERT_TRUE(waitFor([&] { return pair.service->heldCount() == 1; }));
        // Gone without invalidate().
        pair.clientEnd.reset();
    }
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1; }));
    EXPECT_EQ(replies.values()[0], (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_EQ(errors.values(), std::vector<std::string>{"Connection invalidated"});
}

TEST(XPCConnection, ReleasesItsExportedObjectAfterTheInvalidationHandler) {
    ConnectedPair pair;
    std::weak_ptr<TestService> service = pair.service;
    // Drops the pair's share, leaving the object to be kept alive by the connection that exports
    // it. The weak pointer then shows when the connection lets go.
    pair.service.reset();
    Recorded<bool> aliveInHandler;
    // Takes the place of the counting handler set by ConnectedPair and notes whether the object
    // still exists when it runs.
    pair.serviceEnd->setInvalidationHandler([&] { aliveInHandler.add(!service.expired()); });
    pair.serviceEnd->invalidate();
    ASSERT_TRUE(waitFor([&] { return service.expired(); }));
    // One entry that is true: the handler ran once and still found the object, which was released
    // only afterwards.
    EXPECT_EQ(aliveInHandler.values(), std::vector<bool>{true});
}

TEST(XPCConnectionDeathTest, MisuseOfAnInterfaceStopsTheProcess) {
    // The threadsafe style starts the test program anew for each death test instead of going on in
    // a bare fork, which matters as connections work with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pair is made inside the statement, so its sockets and threads belong to the process that
    // is to die and not to the one running the tests.
    EXPECT_DEATH(
        {
            ConnectedPair pair;
            pair.proxy().send("noSuchMessage:", {});
        },
        "noSuchMessage: is not a message of XPCTestServiceProtocol");
    EXPECT_DEATH(
        {
            ConnectedPair pair;
            pair.proxy().send("echoWithValue:reply:", XPCArguments().set("other", Value(1)),
                              [](std::optional<Value>, std::optional<Value>) {});
        },
        "echoWithValue:reply: has no parameter other");
    // The message answers with a result and an error, but the call passes no reply block. Leaving
    // the reply out is refused rather than taken to mean that the answer is not wanted.
    EXPECT_DEATH(
        {
            ConnectedPair pair;
            pair.proxy().send("echoWithValue:reply:", {});
        },
        "echoWithValue:reply: sent with the wrong kind of reply");
    // Gaps in a table and names listed twice are found when the table or interface is built,
    // before any message is sent.
    EXPECT_DEATH(XPCMessageTable<TestClient>(clientInterface(), {}),
                 "the message table of XPCTestClientProtocol has no handler for doubleWithNumber:reply:");
    EXPECT_DEATH(XPCInterface("Twice", {{"a", {}, XPCReplyKind::none}, {"a", {}, XPCReplyKind::none}}),
                 "Twice lists a twice");
}

TEST(XPCArguments, MissingOrMistypedArgumentsReadAsMissingValues) {
    XPCArguments arguments(ValueMap{{"text", Value("hello")},
                                    {"number", Value(3)},
                                    {"null", Value()},
                                    {"map", Value(ValueMap{{"k", Value(1)}})},
                                    {"data", Value(Bytes{1, 2})}});
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> optionalText;
        bool hasValue;
        std::size_t dictionarySize;
        std::size_t dataSize;
    };
    // A mistyped argument reads as empty for the wanted type but still counts as present: "number"
    // gives the text "" and no optional text, yet has a value. Only "missing" has none.
    const Case cases[] = {
        {"text", "hello", "hello", true, 0, 0}, {"number", "", std::nullopt, true, 0, 0},
        {"null", "", std::nullopt, true, 0, 0}, {"map", "", std::nullopt, true, 1, 0},
        {"data", "", std::nullopt, true, 0, 2}, {"missing", "", std::nullopt, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arguments.text(c.name), c.text);
        EXPECT_EQ(arguments.optionalText(c.name), c.optionalText);
        EXPECT_EQ(arguments.value(c.name).has_value(), c.hasValue);
        EXPECT_EQ(arguments.dictionary(c.name).size(), c.dictionarySize);
        EXPECT_EQ(arguments.data(c.name).size(), c.dataSize);
    }
    // A null that was sent remains a value and is not turned into a missing argument.
    EXPECT_EQ(arguments.value("null"), Value());
    XPCArguments built;
    // Setting an absent value removes the name or leaves it out: "kept" is first 1 and then gone,
    // and "absent" is never added, so nothing remains.
    built.set("kept", Value(1)).set("absent", std::nullopt).set("kept", std::nullopt);
    EXPECT_TRUE(built.values().empty());
}

} // namespace
} // namespace kolvane
