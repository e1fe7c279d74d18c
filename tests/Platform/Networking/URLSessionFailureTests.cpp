// How a session fails, times out and cancels.
#include "URLSessionTestSupport.hpp"

#include "Platform/Networking/NetworkInterfaces.hpp"
#include "Platform/Networking/URLSessionError.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kolvane::test {
namespace {

using Delivery = HTTPTestResponse::Delivery;

// A loopback port that nothing listens on: bound, then closed again.
std::uint16_t closedPort() {
    // The address starts zeroed, so the port handed to bind is 0 and the kernel picks a free one.
    // getsockname then writes the chosen port back into the same address.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    // The kernel stores the port in network byte order; the URL needs it in host order.
    return ntohs(address.sin_port);
}

// The ASSERT here returns from this helper only, not from the test that called it. A caller that
// goes on to use the error has to check it for null itself.
void expectFailure(const LoadOutcome& outcome, std::int64_t code, const std::string& text) {
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(outcome.error->code(), code) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.error->localizedDescription(), text);
    // A failed load hands over neither data nor a response, even if the server did answer, as with
    // the redirects of /loop.
    EXPECT_FALSE(outcome.data);
    EXPECT_FALSE(outcome.response);
}

TEST_F(URLSessionTest, RefusesRequestsItCannotSendAsGiven) {
    struct Case {
        std::optional<std::string> url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string method;
        std::int64_t code;
        std::string text;
    };
    // The ftp URL points at the test server itself, so an attempt to use it would have somewhere
    // to connect.
    const auto port = std::to_string(server.port());
    const Case cases[] = {
        {"ftp://127.0.0.1:" + port + "/file", {}, "GET", -1002, "unsupported URL"},
        {"file:///etc/passwd", {}, "GET", -1002, "unsupported URL"},
        {"data:text/plain,hi", {}, "GET", -1002, "unsupported URL"},
        {std::nullopt, {}, "GET", -1000, "bad URL"},
        {server.url("/"),
         {{"X-Split", "a\r\nInjected: yes"}},
         "GET",
         -1000,
         "The value of the HTTP header field \"X-Split\" holds a line break or a NUL"},
        {server.url("/"), {{"Bad Name", "x"}}, "GET", -1000, "Invalid HTTP header field name \"Bad Name\""},
        {server.url("/"), {}, "GET / HTTP/1.1\r\nX:", -1000, "Invalid HTTP method \"GET / HTTP/1.1\r\nX:\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("no URL"));
        URLRequest request(c.url ? URL::parse(*c.url) : std::nullopt);
        // Makes sure the URLs in the table do parse. Otherwise a refusal could come from an empty
        // URL, which reads as -1000, and not from the rule under test.
        ASSERT_EQ(request.url().has_value(), c.url.has_value());
        request.setHTTPMethod(c.method);
        for (const auto& [name, value] : c.headers)
            request.setValue(value, name);
        expectFailure(load(request), c.code, c.text);
    }
    // The refusals must come before anything is sent: the last cases use a valid URL of this
    // server, and a request line or header with a line break in it would otherwise reach it.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(URLSessionTest, MapsTransportFailures) {
    server.route("/hang-up", HTTPTestResponse{.delivery = Delivery::closeWithoutAnswer});
    server.route("/loop", HTTPTestResponse::redirect(302, "/loop"));
    server.route("/to-file", HTTPTestResponse::redirect(302, "file:///etc/passwd"));
    // Without any network, an unreachable host reads as being offline.
    const bool online = hasActiveNetworkInterface();
    struct Case {
        std::string url;
        std::int64_t code;
        std::string text;
    };
    // /loop redirects to itself until the redirect limit ends the transfer. /to-file shows that
    // the limit on schemes also holds for redirect targets, with the same code as asking for a
    // file URL directly.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", online ? -1004 : -1009,
         online ? "Could not connect to the server." : "The Internet connection appears to be offline."},
        {server.url("/hang-up"), -1005, "The network connection was lost."},
        {server.url("/loop"), -1007, "too many HTTP redirects"},
        {server.url("/to-file"), -1002, "unsupported URL"},
        // A TLS handshake with a server that speaks plain HTTP.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/", -1200,
         "A secure connection to the server could not be made."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto outcome = load(makeRequest(c.url));
        expectFailure(outcome, c.code, c.text);
        // The helper above does not stop this test when the error is null, so the pointer is
        // checked again before use.
        if (outcome.error) {
            // The transfer library's own text is kept for developers; the URL is kept out of the texts.
            EXPECT_GT(outcome.error->debugDescription().size(), outcome.error->description().size());
            auto* error = dynamic_cast<const URLSessionError*>(outcome.error.get());
            ASSERT_NE(error, nullptr);
            // The failing URL is the one the caller asked for, not the last hop: for /to-file it
            // stays the http URL and does not become the file URL.
            EXPECT_EQ(error->failingURL(), c.url);
        }
    }
}

TEST_F(URLSessionTest, TimesOutWhenNothingMovesForTheInterval) {
    server.route("/silent", HTTPTestResponse{.delivery = Delivery::never});
    auto request = makeRequest(server.url("/silent"));
    // Given in seconds. The server never answers, so only this interval can end the load.
    request.setTimeoutInterval(1);
    const auto started = std::chrono::steady_clock::now();
    expectFailure(load(request), -1001, "The request timed out.");
    // The lower bound shows that the load did wait and did not fail at once. It is 900 ms and not
    // 1000, which leaves 100 ms for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    // The timed-out connection must be closed and not kept for reuse, since its answer is still
    // owed. The server notices the close a little later, hence the wait.
    EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; }));
}

TEST_F(URLSessionTest, ASlowButSteadyResponseMayTakeLongerThanTheInterval) {
    // The transfer library measures speed once a second, so the interval is two.
    const std::string body(30, 's');
    server.route("/slow", HTTPTestResponse{
                              .body = body, .delivery = Delivery::trickle, .interval = std::chrono::milliseconds(100)});
    auto request = makeRequest(server.url("/slow"));
    // The pause between two pieces is 100 ms, far below these 2 s, so a timeout here would mean
    // that the interval was applied to the whole load.
    request.setTimeoutInterval(2);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = load(request);
    // The text after << is evaluated only when the check fails, so a null error is not
    // dereferenced on success.
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.text(), body);
    // Thirty bytes have 29 gaps between them, and 29 x 100 ms is 2900 ms. That is well past the 2
    // s interval, so the load did outlast it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
}

// A task that was never resumed still reports its cancellation to the handler, exactly once, while
// its state changes to completed before cancel returns.
TEST_F(URLSessionTest, CancellingBeforeResumingSendsNothing) {
    CompletionRecorder recorder;
    auto task = session->dataTask(makeRequest(server.url("/")), recorder.handler());
    EXPECT_EQ(task->state(), URLSessionDataTask::State::suspended);
    task->cancel();
    EXPECT_EQ(task->state(), URLSessionDataTask::State::completed);
    ASSERT_TRUE(recorder.waitForCount(1));
    // Completed is final: neither call may start the request or run the handler again.
    task->resume();
    task->cancel();
    // A request that was sent by mistake would show up at the server and in a second call.
    auto probe = load(makeRequest(server.url("/probe")));
    ASSERT_EQ(probe.error, nullptr);
    // The one request is the probe itself, so the cancelled task sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
    auto outcomes = recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    expectFailure(outcomes[0], -999, "cancelled");
}

TEST_F(URLSessionTest, CancellingARunningRequestDropsItsConnection) {
    server.route("/silent", HTTPTestResponse{.delivery = Delivery::never});
    server.route("/stalled", HTTPTestResponse{.body = std::string(100, 'x'),
                                              .delivery = Delivery::trickle,
                                              .interval = std::chrono::seconds(5)});
    // The first path gets no answer at all; the second has an answer that stalls for 5 s between
    // pieces. Neither can finish by itself during the test, so the cancel decides the outcome.
    for (const std::string path : {"/silent", "/stalled"}) {
        SCOPED_TRACE(path);
        CompletionRecorder recorder;
        auto task = session->dataTask(makeRequest(server.url(path)), recorder.handler());
        task->resume();
        EXPECT_EQ(task->state(), URLSessionDataTask::State::running);
        // The cancel should meet a live connection and not a task still waiting to connect, so the
        // test first waits for the server to see it.
        ASSERT_TRUE(waitFor([&] { return server.openConnections() == 1 && !server.requests().empty(); }));
        task->cancel();
        ASSERT_TRUE(recorder.waitForCount(1));
        expectFailure(recorder.outcomes()[0], -999, "cancelled");
        // Waiting for zero also gives the next path a clean start, because it waits for exactly
        // one open connection.
        EXPECT_TRUE(waitFor([&] { return server.openConnections() == 0; }));
        task->cancel();
        task->resume();
        EXPECT_EQ(recorder.count(), 1u);
    }
}

// The way a caller that keeps running tasks under a lock uses a session: it cancels
// while holding the lock that its completion handlers take.
TEST_F(URLSessionTest, CancellingNeverWaitsForTheTransfers) {
    server.route("/silent", HTTPTestResponse{.delivery = Delivery::never});
    std::mutex lock;
    std::vector<std::int64_t> codes; // guarded by lock
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (int i = 0; i < 8; ++i) {
        // The handler takes the same non-recursive mutex that is held during the cancel calls
        // below. If cancel ran the handler itself or waited for it to finish, the test would
        // deadlock.
        tasks.push_back(session->dataTask(makeRequest(server.url("/silent")), [&](auto, auto, ErrorPtr error) {
            std::lock_guard hold(lock);
            // A completion without an error is stored as 0, which makes the final comparison with
            // -999 fail.
            codes.push_back(error ? error->code() : 0);
        }));
        tasks.back()->resume();
    }
    // All eight requests are at the server before the first cancel, so the cancels hit running
    // transfers.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == tasks.size(); }));
    {
        std::lock_guard hold(lock);
        for (auto& task : tasks)
            task->cancel();
        // The handlers need the lock to add a code, so none can have been added while it is held
        // here.
        EXPECT_TRUE(codes.empty());
    }
    // The lock is released between the checks, which lets the handlers in. The handlers refer to
    // local variables, so all eight must have run before the test ends.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard hold(lock);
        return codes.size() == tasks.size();
    }));
    std::lock_guard hold(lock);
    EXPECT_EQ(codes, std::vector<std::int64_t>(tasks.size(), -999));
}

// Here the outcome wins: a late cancel must not replace the response with an error or call the
// handler a second time.
TEST_F(URLSessionTest, CancellingAfterTheOutcomeChangesNothing) {
    CompletionRecorder recorder;
    auto task = session->dataTask(makeRequest(server.url("/")), recorder.handler());
    task->resume();
    ASSERT_TRUE(recorder.waitForCount(1));
    task->cancel();
    EXPECT_EQ(task->state(), URLSessionDataTask::State::completed);
    // A whole further round trip gives a wrong second call time to arrive before the outcomes are
    // counted.
    auto probe = load(makeRequest(server.url("/probe")));
    ASSERT_EQ(probe.error, nullptr);
    auto outcomes = recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error, nullptr);
    EXPECT_EQ(outcomes[0].response->statusCode, 404);
}

TEST_F(URLSessionTest, ARunningTaskOutlivesTheCallersReference) {
    CompletionRecorder recorder;
    // The returned task pointer is a temporary and is gone after this statement, so a running task
    // has to be kept alive by something other than its caller.
    session->dataTask(makeRequest(server.url("/")), recorder.handler())->resume();
    // The session pointer goes too, most likely while the request is still under way. The handler
    // must still get its response.
    session.reset();
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.outcomes()[0].response->statusCode, 404);
}

} // namespace
} // namespace kolvane::test
