// A command that fetches JSON from a local server through net.resumeHTTPRequest
// and renders it, run by the real `kolvane run --json` with the real service.
#include "LauncherProcess.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/fetch-json";

LauncherResult fetch(const HTTPTestServer& server) {
    return runLauncher({"run", kFixture.string(), "--json", "--pref", "port=" + std::to_string(server.port())});
}

TEST(HTTPCommandE2E, FetchesJSONFromALocalServerAndRendersIt) {
    HTTPTestServer server;
    server.route("/items.json",
                 HTTPTestResponse{.headers = {{"Content-Type", "application/json"}},
                                  .body = R"({"title": "Stock", "items": [{"name": "apples", "count": 3},)"
                                          R"( {"name": "pears", "count": 5}]})",
                                  .delivery = HTTPTestResponse::Delivery::chunked});

    auto result = fetch(server);
    ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
    auto renders = result.linesOf("render");
    ASSERT_EQ(renders.size(), 1u) << result.termination.output;
    EXPECT_EQ(renders[0].at("view"), Value("detailView"));
    EXPECT_EQ(renders[0].at("navigationTitle"), Value("Stock"));
    EXPECT_EQ(renders[0].at("markdown"), Value("# Stock (200)\n- apples: 3\n- pears: 5"));
    EXPECT_TRUE(result.linesOf("error").empty()) << result.termination.output;
    EXPECT_TRUE(result.linesOf("exception").empty()) << result.termination.output;
    EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "finished"}}));

    // One request, with only the header field the command set.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/items.json");
    ASSERT_EQ(requests[0].headers.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(HTTPCommandE2E, AFailedRequestReachesTheCommandAsAnError) {
    HTTPTestServer server;
    server.route("/items.json", HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::closeWithoutAnswer});

    auto result = fetch(server);
    // The command does not catch the failure: its run, and so its load, fails with it.
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
    const std::vector<ValueMap> expected = {
        {{"type", "error"}, {"source", "load"}, {"message", "HTTP error"}},
        {{"type", "exit"}, {"status", 1}, {"reason", "finished"}},
    };
    EXPECT_EQ(result.lines, expected) << result.termination.output;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HTTPCommandE2E, AFailedFetchSaysWhyAndForWhichAddress) {
    // A port that nothing listens on: the connection is refused.
    int port = 0;
    {
        HTTPTestServer server;
        port = server.port();
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/items.json";
    auto result = runLauncher({"run", (kFixture.parent_path() / "fetch-refused").string(), "--json", "--pref",
                               "url=" + address + "?key=secret"});
    EXPECT_EQ(result.termination.status, 1) << result.termination.errors;
    auto errors = result.linesOf("error");
    ASSERT_EQ(errors.size(), 1u) << result.termination.output;
    const auto* message = errors[0].at("message").asString();
    ASSERT_TRUE(message);
    // The transport's reason (which depends on whether the machine has a network)
    // and the address without its query.
    EXPECT_TRUE(*message == "HTTP error: Could not connect to the server. (" + address + ")" ||
                *message == "The Internet connection appears to be offline. (" + address + ")")
        << *message;
}

} // namespace
} // namespace kolvane::test
