/*
 * Runs a listener and its clients inside one process, joined by socket pairs. A client hands one
 * end to the listener and wraps the other in a connection; the listener offers its end to the
 * delegate, which either exports a fresh counter on it or refuses it. Calls, closings and refusals
 * arrive asynchronously, so the tests poll for them with a time limit instead of checking at once.
 */
#include "Platform/XPC/XPC.hpp"
#include "XPCTestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::Recorded;
using test::waitFor;

// Both sides use this one description: the counter's message table is built from it and the client
// sets it as its remote interface, so the selector and reply kind can't drift apart.
XPCInterface counterInterface() {
    return XPCInterface("XPCCounterProtocol", {{"incrementWithReply:", {}, XPCReplyKind::text}});
}

// Each accepted connection gets its own counter.
struct Counter {
    int count = 0; // touched only on the connection's queue
    // The table is built once, on the first call, and lives until the program ends, so connections
    // can share a reference to it.
    static const XPCMessageTable<Counter>& table() {
        static const XPCMessageTable<Counter> table(
            counterInterface(), {{"incrementWithReply:", [](Counter& counter, const XPCArguments&, XPCReply reply) {
                                      // The count goes up before it is sent, so a new counter's
                                      // first answer is "1".
                                      reply.text(std::to_string(++counter.count));
                                  }}});
        return table;
    }
};

class Delegate final : public XPCListenerDelegate {
  public:
    std::atomic<bool> accepting{true};
    std::atomic<int> offered{0};

    bool shouldAcceptNewConnection(XPCListener&, const std::shared_ptr<XPCConnection>& connection) override {
        ++offered;
        // A refused connection gets no object and is never resumed here. It still counts as
        // offered, because the count goes up first.
        if (!accepting) return false;
        // The object is in place before the connection resumes, so the first message already finds
        // its counter.
        connection->setExportedObject(std::make_shared<Counter>(), Counter::table());
        connection->resume();
        return true;
    }
};

struct Client {
    std::shared_ptr<XPCConnection> connection;
    // The handler holds this count itself rather than the client, so it may still run after the
    // client is destroyed.
    std::shared_ptr<std::atomic<int>> invalidations = std::make_shared<std::atomic<int>>(0);

    explicit Client(XPCListener& listener) {
        auto sockets = XPCConnection::makeSocketPair();
        EXPECT_TRUE(sockets);
        listener.accept(std::move(sockets->first));
        connection = XPCConnection::makeWithSocket(std::move(sockets->second), "client");
        connection->setRemoteObjectInterface(counterInterface());
        connection->setInvalidationHandler([count = invalidations] { ++*count; });
        connection->resume();
    }
    ~Client() { connection->invalidate(); }

    std::string increment() {
        // The reply handler shares ownership of the answer, so a reply that comes after the wait
        // has given up still has somewhere to go.
        auto answer = std::make_shared<Recorded<std::string>>();
        connection->remoteObjectProxy().send("incrementWithReply:", {},
                                             [answer](std::string text) { answer->add(std::move(text)); });
        // This text equals none of the expected numbers, so a missing answer fails the comparison
        // in the calling test.
        if (!waitFor([&] { return answer->count() == 1; })) return "(no answer)";
        return answer->values()[0];
    }
};

TEST(XPCListener, GivesEachAcceptedConnectionItsOwnObject) {
    auto listener = XPCListener::makeAnonymous();
    auto delegate = std::make_shared<Delegate>();
    listener->setDelegate(delegate);
    // Shared with the handler: the second connection closes after this frame is gone.
    auto closed = std::make_shared<std::atomic<int>>(0);
    listener->setConnectionClosedHandler([closed] { ++*closed; });
    listener->resume();

    Client first(*listener), second(*listener);
    EXPECT_EQ(first.increment(), "1");
    EXPECT_EQ(first.increment(), "2");
    EXPECT_EQ(second.increment(), "1");
    EXPECT_EQ(listener->connectionCount(), 2u);

    // Closing one leaves the other running.
    first.connection->invalidate();
    // The closed handler and the listener's count need not change at the same moment, so the test
    // waits until both hold.
    ASSERT_TRUE(waitFor([&] { return *closed == 1 && listener->connectionCount() == 1; }));
    EXPECT_EQ(second.increment(), "2");
}

TEST(XPCListener, RefusedConnectionsAreInvalidated) {
    auto listener = XPCListener::makeAnonymous();
    auto delegate = std::make_shared<Delegate>();
    delegate->accepting = false;
    listener->setDelegate(delegate);
    listener->resume();
    Client refused(*listener);
    ASSERT_TRUE(waitFor([&] { return *refused.invalidations == 1; }));
    // One offer shows that the delegate was asked and said no, rather than being passed over.
    EXPECT_EQ(delegate->offered, 1);
    EXPECT_TRUE(waitFor([&] { return listener->connectionCount() == 0; }));
}

TEST(XPCListener, OffersNothingBeforeResumeOrWithoutADelegate) {
    auto listener = XPCListener::makeAnonymous();
    auto delegate = std::make_shared<Delegate>();
    listener->setDelegate(delegate);
    Client early(*listener);
    // This wait is meant to run out: 200 milliseconds without an offer stand for "not offered".
    EXPECT_FALSE(waitFor([&] { return delegate->offered > 0; }, std::chrono::milliseconds(200)));
    listener->resume();
    // The early connection was kept, not dropped. After the resume it is offered and its first
    // call is answered.
    EXPECT_EQ(early.increment(), "1");

    // This drops the test's only reference to the delegate. The refusal below depends on the
    // listener not keeping the delegate alive.
    delegate.reset();
    Client orphan(*listener);
    ASSERT_TRUE(waitFor([&] { return *orphan.invalidations == 1; }));
}

} // namespace
} // namespace kolvane
