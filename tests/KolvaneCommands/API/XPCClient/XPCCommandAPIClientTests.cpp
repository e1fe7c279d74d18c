// The client when it has no service to talk to; the tests with the real service are in tests/e2e.
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Adds a folder of its own to the hub fixture, so that each test can lay out service paths that
// cannot be started.
class XPCCommandAPIClientWithoutService : public HubTest {
  protected:
    TemporaryDirectory folder;
};

// A client without a service must still be created and must answer each request with an error,
// because a caller that waits for a completion would otherwise wait for ever.
TEST_F(XPCCommandAPIClientWithoutService, EveryRequestFailsAsNotConnected) {
    const std::string notConnected(CommandAPIClientProtocol::kNotConnectedMessage);
    struct Case {
        std::string name;
        fs::path service;
    };
    // A folder usually has execute permission, which there means that it can be searched, so
    // looking at permissions alone would accept it as a program. That is why it has a case beside
    // the plain text file.
    writeFile(folder.path() / "text", "not a program");
    fs::create_directory(folder.path() / "folder");
    const Case cases[] = {
        {"a missing file", folder.path() / "missing"},
        {"a file that is not executable", folder.path() / "text"},
        {"a folder", folder.path() / "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<XPCCommandAPIClient> client;
        // Creating the client already tries to connect and prints the failure, so the capture must
        // surround make. The client is declared outside because the later steps need it.
        auto output =
            captureStandardOutput([&] { client = XPCCommandAPIClient::make(hub, {.serviceExecutable = c.service}); });
        EXPECT_NE(output.find("Could not connect to the command host"), std::string::npos) << output;
        auto connected = client->connect();
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().errorDescription(),
                  "The command host " + c.service.string() + " is not an executable file");
        EXPECT_FALSE(client->isConnected());

        // Each result stays empty until its completion runs, which tells "not answered yet" from
        // "answered with an error".
        std::optional<Result<ExtensionPackage>> loaded;
        client->loadCommand(makePackage("cmd"), [&](Result<ExtensionPackage> result) { loaded = std::move(result); });
        std::optional<Result<Unit>> unloaded;
        client->unloadCommand(ExtensionId("ext", "cmd", std::nullopt),
                              [&](Result<Unit> result) { unloaded = std::move(result); });
        std::optional<Result<std::optional<Value>>> answered;
        client->callback(
            {"ext.cmd__dev", "ui", "render", "default", "t", std::nullopt, CallbackMode::once, std::nullopt},
            [&](Result<std::optional<Value>> result) { answered = std::move(result); });
        std::optional<Result<std::string>> pong;
        client->ping([&](Result<std::string> result) { pong = std::move(result); });
        // Ending the client before the queue is drained must neither fail without a connection nor
        // lose the four answers.
        client->terminate();
        client->disconnect();
        // The completions write to local variables, so the test waits for all four before it reads
        // them.
        ASSERT_TRUE(drainMainQueueUntil([&] { return loaded && unloaded && answered && pong; }));
        for (const auto& description : {loaded->error().errorDescription(), unloaded->error().errorDescription(),
                                        answered->error().errorDescription(), pong->error().errorDescription()})
            EXPECT_EQ(description, notConnected);
    }
}

} // namespace
} // namespace kolvane::test
