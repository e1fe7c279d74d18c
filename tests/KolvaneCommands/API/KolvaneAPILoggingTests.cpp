/*
 * Checks where exceptions and log lines of a command end up: in its system log, in the error list
 * of the app manager, or only on standard output when the command can't be found. SetUp loads one
 * command, and each test calls the hub and then reads those places. Errors are shown through the
 * main queue, so a test has to drain it before it looks at them.
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

class KolvaneAPILogging : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }

    const ExtensionPackage package = makePackage("cmd");
    const ExtensionId commandId = package.launchCommand->id;
};

TEST_F(KolvaneAPILogging, AnExceptionIsLoggedAndShownOnTheMainThread) {
    const ValueMap exception = {{"name", Value("TypeError")},
                                {"message", Value("x is not a function")},
                                {"sourceURL", Value("index.ts")},
                                {"line", Value(12)},
                                {"column", Value(4)}};
    // The expected text comes from the same conversion, so this test doesn't depend on how the
    // description is laid out.
    const auto description = JSException::fromDictionary(exception)->debugDescription();
    std::thread connectionQueue([&] { hub->logException(commandId, exception); });
    // Joined first, so logException has returned by the time the list is found empty; what is left
    // waits in the main queue.
    connectionQueue.join();
    EXPECT_TRUE(appManager->errors().empty()); // not yet: it waits for the main thread
    ASSERT_TRUE(drainMainQueueUntil([&] { return !appManager->errors().empty(); }));

    auto errors = appManager->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Exception");
    EXPECT_EQ(errors[0].description, description);
    auto entries = commandLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, OSLogType::fault);
    EXPECT_EQ(entries[0].message, "Exception: " + description);
}

TEST_F(KolvaneAPILogging, ADictionaryThatIsNoExceptionIsOnlyLogged) {
    // The dictionary can't be read as an exception, so its raw content is logged instead of a
    // description.
    hub->logException(commandId, {{"message", Value("lost")}, {"name", Value(7)}});
    // Drained before the check, as an error still waiting in the queue would make the empty list
    // meaningless.
    drainMainQueue();
    EXPECT_TRUE(appManager->errors().empty());
    auto entries = commandLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, OSLogType::fault);
    EXPECT_EQ(entries[0].message, "Exception: [\"message\": \"lost\", \"name\": 7]");
}

TEST_F(KolvaneAPILogging, AnExceptionOfAnUnloadedCommandOnlyWritesAnErrorLine) {
    hub->unloadCommand(commandId, [](Result<Unit>) {});
    auto output = captureStandardOutput([&] { hub->logException(commandId, {{"name", Value("Error")}}); });
    drainMainQueue();
    EXPECT_NE(output.find("Invalid command API for: ext.cmd__UUID-1"), std::string::npos) << output;
    EXPECT_TRUE(appManager->errors().empty());
    EXPECT_TRUE(commandLogEntries().empty());
}

TEST_F(KolvaneAPILogging, TheLauncherWritesToACommandsSystemLog) {
    hub->debug(package, "a debug line");
    hub->error(package, "an error line");
    auto entries = commandLogEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, OSLogType::debug);
    EXPECT_EQ(entries[0].message, "a debug line");
    // The hub's error() writes an entry of type fault, the same type as a logged exception.
    EXPECT_EQ(entries[1].type, OSLogType::fault);
    EXPECT_EQ(entries[1].message, "an error line");

    auto withoutCommand = package;
    withoutCommand.launchCommand.reset();
    auto unknown = makePackage("other");
    // Two ways to miss the command: the package has no launch command, or its command was never
    // loaded. The message names the package, so it is the same for both.
    for (const auto* p : {&withoutCommand, &unknown}) {
        auto output = captureStandardOutput([&] {
            hub->debug(*p, "lost");
            hub->error(*p, "lost");
        });
        EXPECT_NE(output.find("Invalid command API for package: ext__UUID-1"), std::string::npos) << output;
    }
    // Still the two entries from above, so none of the four "lost" lines reached the log.
    EXPECT_EQ(commandLogEntries().size(), 2u);
}

} // namespace
} // namespace kolvane::test
