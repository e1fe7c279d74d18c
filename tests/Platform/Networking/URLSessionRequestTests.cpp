// What a session sends and what it hands back for a response.
#include "URLSessionTestSupport.hpp"

#include <set>

namespace kolvane::test {
namespace {

// Names are compared exactly as spelled, without regard to their order. A name that was sent twice
// shows up once.
std::set<std::string> headerNames(const HTTPTestRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers)
        names.insert(name);
    return names;
}

TEST_F(URLSessionTest, SendsOnlyTheHeaderFieldsTheRequestSets) {
    server.route("/echo", HTTPTestResponse{.body = "ok"});
    // 2 << 20 is 2,097,152 bytes. An "Expect" field sent for it would appear as an extra name and
    // fail the comparison below.
    const std::string bigBody(2 << 20, 'b'); // large enough for a library to ask for "100-continue"
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end there.
    const std::string binary("\xff\xfe\x00\x80z", 5);
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::set<std::string> sent;
    };
    // A POST without a body still announces a length, while a GET does not. In the last case the
    // caller's Content-Length of 999 gives way to the real size of "abc", 3, and a field with an
    // empty value is still sent.
    const Case cases[] = {
        {"GET", std::nullopt, {}, {"Host"}},
        {"DELETE", std::nullopt, {}, {"Host"}},
        {"OPTIONS", std::nullopt, {}, {"Host"}},
        {"POST", "text", {}, {"Host", "Content-Length"}},
        {"POST", std::nullopt, {}, {"Host", "Content-Length"}},
        {"PUT", bigBody, {{"X-Trace", "1"}}, {"Host", "Content-Length", "X-Trace"}},
        {"PATCH", binary, {}, {"Host", "Content-Length"}},
        {"GET", std::nullopt, {{"Accept", "text/plain"}, {"Content-Type", "a/b"}}, {"Host", "Accept", "Content-Type"}},
        {"POST", "abc", {{"Content-Length", "999"}, {"X-Empty", ""}}, {"Host", "Content-Length", "X-Empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " with " + std::to_string(c.headers.size()) + " fields");
        auto request = makeRequest(server.url("/echo"), c.method, c.body);
        for (const auto& [name, value] : c.headers)
            request.setValue(value, name);
        const auto before = server.requests().size();
        auto outcome = load(request);
        ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
        EXPECT_EQ(outcome.text(), "ok");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& received = requests.back();
        EXPECT_EQ(received.method, c.method);
        // The sets must be equal, so defaults that libcurl adds by itself, such as Accept or a
        // form Content-Type on a POST, would fail here.
        EXPECT_EQ(headerNames(received), c.sent);
        EXPECT_EQ(received.body, c.body.value_or(""));
        if (c.body) {
            EXPECT_EQ(received.header("Content-Length"), std::to_string(c.body->size()));
        }
        for (const auto& [name, value] : c.headers) {
            // The length is left out because the caller's value is not the one sent; it was
            // compared with the real body size above.
            if (name != "Content-Length") {
                EXPECT_EQ(received.header(name), value) << name;
            }
        }
    }
}

TEST_F(URLSessionTest, HandsBackTheResponseAsTheServerSentIt) {
    // The length is given because of the NUL, and the same 8 returns below as Content-Length and
    // as the expected length.
    const std::string bytes("\xc3\x28\x00\xff tail", 8); // not UTF-8, with a NUL
    server.route("/thing", HTTPTestResponse{.status = 201,
                                            .headers = {{"X-First", "1"},
                                                        {"Content-Type", "Text/HTML; charset=\"ISO-8859-1\""},
                                                        {"Set-Thing", "a"},
                                                        {"set-thing", "b"},
                                                        {"X-Name", "caf\xe9 \xff"}},
                                            .body = bytes});
    auto outcome = load(makeRequest(server.url("/thing?x=1")));
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
    ASSERT_TRUE(outcome.response);
    const auto& response = *outcome.response;
    EXPECT_EQ(outcome.text(), bytes);
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.url->absoluteString(), server.url("/thing?x=1"));
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The fields keep the order in which they arrived. The two spellings of Set-Thing become one
    // field at the place and in the spelling of the first, with the values joined by a comma.
    EXPECT_EQ(response.headerFields, (Fields{{"X-First", "1"},
                                             {"Content-Type", "Text/HTML; charset=\"ISO-8859-1\""},
                                             {"Set-Thing", "a, b"},
                                             // Bytes of a field read as Latin-1, always text.
                                             {"X-Name", "caf\u00e9 \u00ff"},
                                             {"Content-Length", "8"}}));
    // The field arrived as X-First, so lookup ignores case, while the stored spelling above stays
    // untouched.
    EXPECT_EQ(response.value("x-first"), "1");
    EXPECT_EQ(response.value("missing"), std::nullopt);
    // The parsed type and encoding are lowercased and lose the parameter and quotes, unlike the
    // raw field above.
    EXPECT_EQ(response.mimeType(), "text/html");
    EXPECT_EQ(response.textEncodingName(), "iso-8859-1");
    EXPECT_EQ(response.expectedContentLength(), 8);
}

// An HTTP error status is not a transfer failure: the caller gets a response with its body and a
// null error, and has to look at statusCode.
TEST_F(URLSessionTest, ErrorStatusesAreResponses) {
    auto outcome = load(makeRequest(server.url("/unknown")));
    ASSERT_EQ(outcome.error, nullptr);
    EXPECT_EQ(outcome.response->statusCode, 404);
    EXPECT_EQ(outcome.text(), "not found");
}

TEST_F(URLSessionTest, ReadsChunkedBodies) {
    std::string body;
    for (int i = 0; i < 500; ++i)
        body += "line " + std::to_string(i) + "\n";
    // The 500 lines make 4390 bytes. Cut every 7 bytes that is 628 chunks, the last holding a
    // single byte, so chunk borders fall inside lines and a lost or repeated piece would show.
    server.route("/chunked",
                 HTTPTestResponse{.body = body, .delivery = HTTPTestResponse::Delivery::chunked, .chunkSize = 7});
    auto outcome = load(makeRequest(server.url("/chunked")));
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.text(), body);
    // A chunked response has no Content-Length, so the length is unknown in advance and reads as
    // -1.
    EXPECT_EQ(outcome.response->expectedContentLength(), -1);
    EXPECT_EQ(outcome.response->value("Transfer-Encoding"), "chunked");
}

TEST_F(URLSessionTest, DecodesABodyInAnEncodingTheRequestAskedFor) {
    // The array is unsigned because a value such as 0x8b does not fit a signed char, and a braced
    // list rejects narrowing.
    const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb,
                                     0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0x48, 0xaf, 0xca, 0x2c, 0x00,
                                     0x00, 0x4a, 0x9b, 0xb1, 0x5c, 0x0b, 0x00, 0x00, 0x00};
    server.route("/gzip", HTTPTestResponse{.headers = {{"Content-Encoding", "gzip"}},
                                           .body = std::string(std::begin(gzipped), std::end(gzipped))});
    auto request = makeRequest(server.url("/gzip"));
    // The caller asks for the encoding through an ordinary header field; there is no separate
    // switch for decoding.
    request.setValue("gzip", "Accept-Encoding");
    auto outcome = load(request);
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.text(), "hello, gzip");
    // The field reaches the server exactly as set, with no further encodings added to it.
    EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "gzip");
}

TEST_F(URLSessionTest, FollowsRedirectsToTheFinalResponse) {
    // The final route echoes what reached it, so the body alone shows whether the method and
    // payload survived. A GET without a body gives "GET " with the trailing space.
    server.route("/final", [](const HTTPTestRequest& request) {
        return HTTPTestResponse{.headers = {{"X-Final", "yes"}}, .body = request.method + " " + request.body};
    });
    struct Case {
        int status;
        std::string method;
        std::string arrives; // method and body at the final URL
    };
    // A 302 turns a POST into a GET and drops the payload, while a 307 repeats both the method and
    // the body.
    const Case cases[] = {
        {301, "GET", "GET "},          {302, "GET", "GET "},
        {307, "GET", "GET "},          {302, "POST", "GET "}, // as browsers do
        {307, "POST", "POST payload"}, {307, "PUT", "PUT payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        auto hop = "/hop" + std::to_string(c.status);
        auto redirect = HTTPTestResponse::redirect(c.status, "/final");
        // This marks the redirect's own answer. The checks below make sure that neither it nor
        // Location is mixed into the final response's fields.
        redirect.headers.emplace_back("X-Hop", "1");
        server.route(hop, redirect);
        auto outcome = load(makeRequest(server.url(hop), c.method,
                                        c.method == "GET" ? std::nullopt : std::optional<std::string>("payload")));
        ASSERT_EQ(outcome.error, nullptr) << outcome.error->debugDescription();
        EXPECT_EQ(outcome.response->statusCode, 200);
        // The response carries the URL it came from, not the one that was requested.
        EXPECT_EQ(outcome.response->url->absoluteString(), server.url("/final"));
        EXPECT_EQ(outcome.response->value("X-Final"), "yes");
        EXPECT_EQ(outcome.response->value("X-Hop"), std::nullopt);
        EXPECT_EQ(outcome.response->value("Location"), std::nullopt);
        EXPECT_EQ(outcome.text(), c.arrives);
    }
}

TEST_F(URLSessionTest, CompletesOnTheDelegateQueue) {
    DispatchQueue delegate("test.url-session.delegate");
    // This test needs its own session, because the queue that runs the handlers is given when a
    // session is made.
    auto onQueue = URLSession::make(URLSessionConfiguration::ephemeral(), delegate);
    std::mutex mutex;
    // Empty means that the handler has not run yet, which keeps that apart from having run on the
    // wrong queue.
    std::optional<bool> wasCurrent;
    onQueue
        ->dataTask(makeRequest(server.url("/")),
                   [&](auto, auto, auto) {
                       std::lock_guard lock(mutex);
                       // This has to be asked inside the handler; on the test's own thread the
                       // answer would say nothing about the session.
                       wasCurrent = delegate.isCurrent();
                   })
        ->resume();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return wasCurrent.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(*wasCurrent);
}

TEST_F(URLSessionTest, RunsManyRequestsInParallel) {
    server.route("/n", [](const HTTPTestRequest& request) {
        // The answer repeats the text after the question mark: /n?17 gives "17". A response handed
        // to the wrong task would therefore carry the wrong number.
        return HTTPTestResponse{.body = request.target.substr(request.target.find('?') + 1)};
    });
    constexpr int kRequests = 64;
    // The vector has its full size from the start, so the recorders do not move while their
    // handlers are in use.
    std::vector<CompletionRecorder> recorders(kRequests);
    for (int i = 0; i < kRequests; ++i)
        session->dataTask(makeRequest(server.url("/n?" + std::to_string(i))), recorders[i].handler())->resume();
    // The requests may finish in any order. Waiting by index is still fine, as a recorder that is
    // already done returns at once.
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(recorders[i].waitForCount(1)) << i;
        auto outcomes = recorders[i].outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_EQ(outcomes[0].error, nullptr) << outcomes[0].error->debugDescription();
        EXPECT_EQ(outcomes[0].text(), std::to_string(i));
    }
    // Exactly 64 requests arrived, so none was dropped or sent twice.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kRequests));
}

TEST_F(URLSessionTest, SessionsShareConnections) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(load(makeRequest(server.url("/"))).error, nullptr);
    CompletionRecorder other;
    // The session and task are temporaries here, and the request still completes. It goes to the
    // same host and port as the three before it.
    URLSession::make()->dataTask(makeRequest(server.url("/")), other.handler())->resume();
    ASSERT_TRUE(other.waitForCount(1));
    EXPECT_EQ(other.outcomes()[0].error, nullptr);
    EXPECT_EQ(server.requests().size(), 4u);
    // Three loads from one session and one from another add up to 4 requests on a single
    // connection. A pool for each session would have opened at least two.
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

TEST_F(URLSessionTest, KeepsCookiesPerPartition) {
    server.route("/login", HTTPTestResponse{.headers = {{"Set-Cookie", "session=alpha; Path=/"}}});
    // Max-Age=0 makes the cookie expire at once, which is how a server deletes it. The name and
    // path have to match those of the login cookie.
    server.route("/logout", HTTPTestResponse{.headers = {{"Set-Cookie", "session=; Path=/; Max-Age=0"}}});
    server.route("/redirect-login",
                 HTTPTestResponse{.status = 302, .headers = {{"Location", "/who"}, {"Set-Cookie", "hop=1; Path=/"}}});
    // The server answers with the Cookie field it received, or "-" if there was none, so the
    // following checks read the sent cookies straight from the body.
    server.route("/who", [](const HTTPTestRequest& request) {
        return HTTPTestResponse{.body = request.header("Cookie").value_or("-")};
    });
    // Builds the options that place a load in a named partition. Loads without options belong to
    // none.
    auto in = [](std::string partition) { return URLSession::TaskOptions{std::move(partition)}; };

    ASSERT_EQ(load(makeRequest(server.url("/login")), in("first")).error, nullptr);
    EXPECT_EQ(load(makeRequest(server.url("/who")), in("first")).text(), "session=alpha");
    EXPECT_EQ(load(makeRequest(server.url("/who")), in("second")).text(), "-");
    // A load without a partition sees no cookies from the named ones.
    EXPECT_EQ(load(makeRequest(server.url("/who"))).text(), "-");
    // Another session keeps its own cookies, even in a partition of the same name.
    CompletionRecorder other;
    URLSession::make()->dataTask(makeRequest(server.url("/who")), in("first"), other.handler())->resume();
    ASSERT_TRUE(other.waitForCount(1));
    EXPECT_EQ(other.outcomes()[0].text(), "-");

    // A cookie set on a redirect reaches the redirect's target, even without a partition.
    EXPECT_EQ(load(makeRequest(server.url("/redirect-login"))).text(), "hop=1");
    // The cookie from the redirect lived for that one load only. Without a partition nothing is
    // kept for the next.
    EXPECT_EQ(load(makeRequest(server.url("/who"))).text(), "-");

    ASSERT_EQ(load(makeRequest(server.url("/logout")), in("first")).error, nullptr);
    // The deleted cookie is no longer sent at all; one kept with an empty value would arrive as
    // "session=" and not give "-".
    EXPECT_EQ(load(makeRequest(server.url("/who")), in("first")).text(), "-");
}

} // namespace
} // namespace kolvane::test
