// What "net.resumeHTTPRequest" sends and what the command receives back.
#include "HTTPHandlerTestSupport.hpp"

#include "Platform/Foundation/UUID.hpp"

#include <cmath>
#include <limits>

namespace kolvane::test {
namespace {

using HTTPRequestHandlers = HTTPHandlerTest;

TEST_F(HTTPRequestHandlers, SendsWhatTheArgumentsDescribe) {
    server.route("/echo", HTTPTestResponse{.body = "ok"});
    // Written with b before a, while the expected body has a first: the JSON text comes out in key
    // order, so it can be compared byte for byte.
    const auto object = Value(ValueMap{{"b", Value("x")}, {"a", Value(ValueList{Value(1), Value(2.5)})}});
    struct Case {
        std::string name;
        ValueMap arguments; // besides "url"
        std::string method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers; // exactly these besides Host and Content-Length
    };
    // An unusable part does not stop these requests. A method that does not match exactly, such as
    // post in lower case, becomes GET. A text body whose data is a number, or a body of an unknown
    // type, is sent empty. Headers stand or fall together: the number under X-Two also drops the
    // valid X-One.
    const Case cases[] = {
        {"no method", {}, "GET", "", {}},
        {"lower-case method", {{"method", Value("post")}}, "GET", "", {}},
        {"method of another type", {{"method", Value(1)}}, "GET", "", {}},
        {"DELETE", {{"method", Value("DELETE")}}, "DELETE", "", {}},
        {"OPTIONS", {{"method", Value("OPTIONS")}}, "OPTIONS", "", {}},
        {"text body",
         {{"method", Value("PUT")}, {"body", Value(ValueMap{{"type", Value("text")}, {"data", Value("h\u00e9")}})}},
         "PUT",
         "h\u00e9",
         {}},
        {"json body, compact, no Content-Type",
         {{"method", Value("POST")}, {"body", Value(ValueMap{{"type", Value("json")}, {"data", object}})}},
         "POST",
         R"({"a":[1,2.5],"b":"x"})",
         {}},
        {"json body with the command's Content-Type",
         {{"method", Value("PATCH")},
          {"headers", Value(ValueMap{{"Content-Type", Value("application/json")}})},
          {"body", Value(ValueMap{{"type", Value("json")}, {"data", Value(ValueList{Value(true), Value(nullptr)})}})}},
         "PATCH",
         "[true,null]",
         {{"Content-Type", "application/json"}}},
        {"text body whose data is a number",
         {{"method", Value("POST")}, {"body", Value(ValueMap{{"type", Value("text")}, {"data", Value(3)}})}},
         "POST",
         "",
         {}},
        {"body of an unknown type",
         {{"method", Value("POST")}, {"body", Value(ValueMap{{"type", Value("JSON")}, {"data", object}})}},
         "POST",
         "",
         {}},
        {"headers",
         {{"headers", Value(ValueMap{{"X-One", Value("1")}, {"Accept", Value("text/plain")}})}},
         "GET",
         "",
         {{"X-One", "1"}, {"Accept", "text/plain"}}},
        {"headers with a value that is no text",
         {{"headers", Value(ValueMap{{"X-One", Value("1")}, {"X-Two", Value(2)}})}},
         "GET",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = c.arguments;
        arguments["url"] = Value(server.url("/echo"));
        // The server's list grows over all cases, so each is measured against the count before it.
        // A growth of one means exactly one request was sent, and back() is this case's.
        const auto before = server.requests().size();
        auto message = send("resumeHTTPRequest", std::move(arguments));
        auto event = message->awaitEvent();
        ASSERT_EQ(event.failure, std::nullopt) << event.debugDescription;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& received = requests.back();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.body, c.body);
        // What remains after the filter is compared as a whole, so a header nobody asked for, such
        // as a Content-Type added to a JSON body, fails the case. Both sides are sorted because
        // the order of headers is not checked.
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& field : received.headers)
            if (field.first != "Host" && field.first != "Content-Length") headers.push_back(field);
        std::ranges::sort(headers);
        auto expected = c.headers;
        std::ranges::sort(expected);
        EXPECT_EQ(headers, expected);
    }
}

TEST_F(HTTPRequestHandlers, CallsBackOnceWithTheResponse) {
    // 404 and 500 belong here because an error status is still a response: it arrives with its
    // body and not as a failure.
    for (int status : {200, 201, 204, 404, 500}) {
        SCOPED_TRACE(status);
        const auto path = "/status" + std::to_string(status);
        // A 204 response carries no content, so the expected size and Content-Length are 0.
        const std::string body = status == 204 ? "" : "body " + std::to_string(status);
        server.route(path, HTTPTestResponse{.status = status, .headers = {{"X-Status", "yes"}}, .body = body});
        auto message = get(server.url(path));

        ASSERT_TRUE(*message->reply);
        // Two layers: the outer one says whether the call succeeded, the inner one whether it gave
        // a value.
        const auto& reply = **message->reply;
        ASSERT_TRUE(reply && reply->asMap());
        EXPECT_EQ(reply->asMap()->size(), 1u);
        const auto id = message->requestId();
        EXPECT_EQ(id.size(), 36u);
        ASSERT_TRUE(UUID::parse(id));
        // Parsing and printing must give back the same text, so the identifier has to be in the
        // exact form that uuidString writes.
        EXPECT_EQ(UUID::parse(id)->uuidString(), id);

        auto event = message->awaitEvent();
        ASSERT_EQ(event.failure, std::nullopt) << event.debugDescription;
        EXPECT_EQ(event.type, "dataTask");
        EXPECT_EQ(event.mode, CallbackMode::once);
        EXPECT_FALSE(event.hasCompletion);
        // The whole map is compared, so a missing or an extra key fails too. For 404 the body is
        // "body 404", which makes size the integer 8 and Content-Length the text "8".
        EXPECT_EQ(*event.data, Value(ValueMap{
                                   {"data", Value(body)},
                                   {"headers", Value(ValueMap{{"X-Status", Value("yes")},
                                                              {"Content-Length", Value(std::to_string(body.size()))}})},
                                   {"size", Value(static_cast<std::int64_t>(body.size()))},
                                   {"status", Value(status)},
                                   {"url", Value(server.url(path))},
                               }));
    }
}

TEST_F(HTTPRequestHandlers, ReadsBodiesAsTheyArrive) {
    const std::string longText(10'000, 'z');
    struct Case {
        std::string path;
        HTTPTestResponse response;
        std::string data;
        std::int64_t size;
    };
    // Size is the announced length, or -1 for a chunked response, even after 10,000 bytes have
    // arrived. Data is empty when the bytes are not valid UTF-8, so the Latin-1 text gives no data
    // but still a size of 4. Chunks of 3 bytes split the two bytes of é between the second and the
    // third chunk, so a decoder working chunk by chunk would fail on the first case.
    const Case cases[] = {
        {"/chunked",
         {.body = "chunk\u00e9d body", .delivery = HTTPTestResponse::Delivery::chunked, .chunkSize = 3},
         "chunk\u00e9d body",
         -1},
        {"/long-chunked",
         {.body = longText, .delivery = HTTPTestResponse::Delivery::chunked, .chunkSize = 1000},
         longText,
         -1},
        {"/latin1", {.body = "caf\xe9"}, "", 4},
        {"/nul", {.body = std::string("a\0b", 3)}, std::string("a\0b", 3), 3},
        {"/truncated-utf8", {.body = "ab\xe2\x82"}, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.route(c.path, c.response);
        auto event = get(server.url(c.path))->awaitEvent();
        ASSERT_EQ(event.failure, std::nullopt) << event.debugDescription;
        EXPECT_EQ(event.field("data"), Value(c.data));
        EXPECT_EQ(event.field("size"), Value(c.size));
        EXPECT_EQ(event.field("status"), Value(200));
    }
}

TEST_F(HTTPRequestHandlers, FollowsRedirectsToTheFinalResponse) {
    server.route("/final", HTTPTestResponse{.headers = {{"X-Final", "1"}}, .body = "here"});
    // This hop points to a relative location and /first to a full URL, so both forms have to be
    // resolved. X-Hop marks the intermediate response and must not show up among the final
    // headers.
    auto hop = HTTPTestResponse::redirect(302, "/final");
    hop.headers.emplace_back("X-Hop", "1");
    server.route("/hop", hop);
    server.route("/first", HTTPTestResponse::redirect(301, server.url("/hop")));

    auto event = get(server.url("/first"))->awaitEvent();
    ASSERT_EQ(event.failure, std::nullopt) << event.debugDescription;
    EXPECT_EQ(event.field("url"), Value(server.url("/final")));
    EXPECT_EQ(event.field("data"), Value("here"));
    EXPECT_EQ(event.field("headers"), Value(ValueMap{{"X-Final", Value("1")}, {"Content-Length", Value("4")}}));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HTTPRequestHandlers, RequestsThatCannotStartFailBeforeTheReply) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        ValueMap arguments;
        std::string callbackFailure;
    };
    // Two things can go wrong. Without a URL that parses, the reason is "Invalid HTTP request".
    // With one, a JSON body must be a map or a list, and its contents must be expressible in JSON:
    // a bare text, number or null is refused, and so are NaN or bytes deeper inside.
    const Case cases[] = {
        {"no url", {}, "Invalid HTTP request"},
        {"url of another type", {{"url", Value(7)}}, "Invalid HTTP request"},
        {"url that does not parse", {{"url", Value("http://exa mple.com/")}}, "Invalid HTTP request"},
        {"json text",
         {{"body", Value(ValueMap{{"type", Value("json")}, {"data", Value("text")}})}},
         "Invalid JSON data"},
        {"json number", {{"body", Value(ValueMap{{"type", Value("json")}, {"data", Value(4)}})}}, "Invalid JSON data"},
        {"json null",
         {{"body", Value(ValueMap{{"type", Value("json")}, {"data", Value(nullptr)}})}},
         "Invalid JSON data"},
        {"json with NaN inside",
         {{"body", Value(ValueMap{{"type", Value("json")}, {"data", Value(ValueList{Value(1), Value(nan)})}})}},
         "Invalid JSON data"},
        {"json with bytes inside",
         {{"body", Value(ValueMap{{"type", Value("json")}, {"data", Value(ValueMap{{"b", Value(Bytes{1, 2})}})}})}},
         "Invalid JSON data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = c.arguments;
        // The body cases get a URL that works, so that the body alone can fail. For the URL cases
        // this assignment would replace the value under test.
        if (c.callbackFailure == "Invalid JSON data") arguments["url"] = Value(server.url("/never-sent"));
        auto message = send("resumeHTTPRequest", std::move(arguments));
        ASSERT_FALSE(*message->reply);
        // The reply stays general; the precise reason travels through the callback, which
        // therefore has to run first.
        EXPECT_EQ(message->reply->error().localizedDescription(), "Invalid request");
        EXPECT_EQ(message->callbacksBeforeReply, 1u) << "the reason reaches the callback first";
        auto events = message->callback.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].failure, c.callbackFailure);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HTTPRequestHandlers, LoadsOnlyHTTPAndHTTPS) {
    TemporaryDirectory folder;
    // The file exists, so a failure cannot come from a missing one. Its name and its text both
    // contain the word searched for below, so neither may turn up in the error's description.
    writeFile(folder.path() / "secret.txt", "secret");
    server.route("/to-file", HTTPTestResponse::redirect(302, "file://" + (folder.path() / "secret.txt").string()));
    server.route("/to-ftp", HTTPTestResponse::redirect(302, "ftp://127.0.0.1:1/x"));
    // Direct URLs and redirect targets are refused alike. Unlike the URL with a space in the test
    // above, these get past the check before the reply, so the failure arrives through the
    // callback.
    const std::string urls[] = {
        "file://" + (folder.path() / "secret.txt").string(),
        "ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
        "data:text/plain,hello",
        "mailto:someone@example.com",
        "relative/path",
        server.url("/to-file"),
        server.url("/to-ftp"),
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto message = get(url);
        ASSERT_TRUE(*message->reply) << "the request starts, and ends without an HTTP response";
        auto event = message->awaitEvent();
        EXPECT_EQ(event.failure, "Invalid HTTP response");
        EXPECT_EQ(event.debugDescription.find("secret"), std::string::npos);
    }
}

TEST_F(HTTPRequestHandlers, TransportFailuresWrapTheirError) {
    server.route("/loop", HTTPTestResponse::redirect(302, "/loop"));
    server.route("/hang-up", HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::closeWithoutAnswer});
    // Both end as "HTTP error", and the cause is looked for in the debug description. /loop
    // redirects to itself, so it ends at the redirect limit.
    const std::pair<std::string, std::string> cases[] = {
        {"/loop", "too many HTTP redirects"},
        {"/hang-up", "The network connection was lost."},
    };
    for (const auto& [path, cause] : cases) {
        SCOPED_TRACE(path);
        auto message = get(server.url(path));
        ASSERT_TRUE(*message->reply);
        auto event = message->awaitEvent();
        EXPECT_EQ(event.failure, "HTTP error");
        EXPECT_NE(event.debugDescription.find(cause), std::string::npos) << event.debugDescription;
    }
}

TEST_F(HTTPRequestHandlers, HeaderFieldsThatWouldChangeTheRequestAreRefused) {
    server.route("/echo", HTTPTestResponse{.body = "ok"});
    // Line breaks in a value, and a space or a colon in a name, would alter the header lines as
    // sent. A value that is no text merely drops the headers, but these end the whole request,
    // after a reply that succeeded.
    const ValueMap cases[] = {
        {{"X-Note", Value("a\r\nX-Injected: 1")}},
        {{"X-Note", Value("a\nb")}},
        {{"X Note", Value("a")}},
        {{"X-Note:", Value("a")}},
    };
    for (const auto& headers : cases) {
        SCOPED_TRACE(Value(headers).description());
        auto message = send("resumeHTTPRequest", {{"url", Value(server.url("/echo"))}, {"headers", Value(headers)}});
        ASSERT_TRUE(*message->reply);
        EXPECT_EQ(message->awaitEvent().failure, "HTTP error");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HTTPRequestHandlers, CookiesAreKeptPerExtension) {
    server.route("/set", HTTPTestResponse{.headers = {{"Set-Cookie", "session=abc; Path=/"}}});
    server.route("/show", [](const HTTPTestRequest& request) {
        return HTTPTestResponse{.body = request.header("Cookie").value_or("none")};
    });
    // Fresh extension identities: the session's cookies last as long as the process.
    const auto uuid = UUID().uuidString();
    const auto owner = makePackage("cmd", "view", uuid);
    const auto sibling = makePackage("other", "view", uuid);               // same extension, another command
    const auto stranger = makePackage("cmd", "view", UUID().uuidString()); // another extension of the same name
    const auto development = makePackage("cmd", "view", std::nullopt);     // its development version
    for (const auto* package : {&owner, &sibling, &stranger, &development})
        load(*package);

    auto show = [&](const ExtensionPackage& package) {
        auto event = get(server.url("/show"), &package)->awaitEvent();
        EXPECT_EQ(event.failure, std::nullopt) << event.debugDescription;
        // A failed request gives an empty text, which equals neither "none" nor the cookie and so
        // cannot pass for an answer.
        return event.data ? *event.field("data").asString() : std::string();
    };
    // Read before anything is set, so a cookie found later must come from /set. Its Path=/ makes
    // it apply to /show as well.
    EXPECT_EQ(show(owner), "none");
    ASSERT_EQ(get(server.url("/set"), &owner)->awaitEvent().failure, std::nullopt);
    EXPECT_EQ(show(owner), "session=abc");
    EXPECT_EQ(show(sibling), "session=abc");
    // The names equal the owner's, so cookies cannot be kept by name: the UUID separates the two,
    // and a package without one is separate again.
    EXPECT_EQ(show(stranger), "none");
    EXPECT_EQ(show(development), "none");
}

} // namespace
} // namespace kolvane::test
