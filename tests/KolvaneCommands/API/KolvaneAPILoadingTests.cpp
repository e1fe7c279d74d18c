/*
 * Checks what loading, unloading and uninstalling do to the hub's registered commands, to the
 * service client and to stored data. A load registers its API object first and completes only with
 * the service's answer, while replacing or removing that object hides its toast. The fixture's
 * fake client records the loads and unloads it is asked for and can hold back its replies, which
 * lets a test look at the state in between. The last test does without the fixture, because it
 * needs a hub that nobody has configured.
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/Commands/ExtensionCommand.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kolvane::test {
namespace {

using KolvaneAPILoading = HubTest;

TEST_F(KolvaneAPILoading, PackageWithoutLaunchCommandFailsAtOnceAndRegistersNothing) {
    auto package = makePackage("cmd");
    // Copied before the launch command is reset, since the id lives inside it and is still needed
    // for the lookup at the end.
    const ExtensionId commandId = package.launchCommand->id;
    package.launchCommand.reset();
    int calls = 0;
    std::string failure;
    hub->loadCommand(package, nullptr, [&](Result<ExtensionPackage> result) {
        ++calls;
        if (!result) failure = result.error().localizedDescription();
    });
    // Checked right after the call returns, so the failure has to be reported synchronously.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(failure, "No launch command set in package: ext__UUID-1");
    EXPECT_EQ(hub->api(commandId), nullptr);
    EXPECT_TRUE(client->loads().empty());
}

TEST_F(KolvaneAPILoading, LoadRegistersTheCommandAndPassesTheServiceAnswerThrough) {
    // Without this the client could answer during loadCommand, and the registered but unanswered
    // state could not be observed.
    client->holdReplies = true;
    auto view = std::make_shared<FakeCommandView>();
    const auto package = makePackage("cmd");
    std::vector<Result<ExtensionPackage>> results;
    hub->loadCommand(package, view, [&](Result<ExtensionPackage> result) { results.push_back(std::move(result)); });

    auto api = hub->api(ExtensionId("ext", "cmd", "UUID-1"));
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->view(), view);
    EXPECT_EQ(api->package(), package);
    ASSERT_EQ(client->loads().size(), 1u);
    EXPECT_TRUE(results.empty()); // only the service's answer completes it

    // Index 0 is the first recorded load. The error must reach the caller with its text unchanged.
    client->completeLoad(0, std::unexpected(KolvaneError("Could not decode package: x")));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error().localizedDescription(), "Could not decode package: x");
    // A failed load leaves the command registered; only unloading removes it.
    EXPECT_EQ(hub->api(package.launchCommand->id), api);
}

TEST_F(KolvaneAPILoading, LoadingAgainReleasesTheFirstAPIObjectAndHidesItsToast) {
    const auto package = makePackage("cmd");
    hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    // A weak pointer, so that the test itself doesn't keep the first object alive; expired() then
    // proves that the hub let go of it.
    std::weak_ptr<CommandAPI> first = hub->api(package.launchCommand->id);
    // The test keeps its own reference to the toast in order to read its counter after the API
    // object is gone.
    auto toast = std::make_shared<FakeToast>(ToastStyle::success, "Copied", std::nullopt);
    first.lock()->setCurrentToast(toast);

    hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(toast->hides, 1);
    auto second = hub->api(package.launchCommand->id);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(client->loads().size(), 2u);
}

TEST_F(KolvaneAPILoading, UnloadRemovesTheCommandAndAlwaysAsksTheService) {
    const auto package = makePackage("cmd");
    hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    const ExtensionId never("other.cmd", std::optional<std::string>("X"));

    int completions = 0;
    // A failure adds 100, so a total of 2 can only mean two successes; one success and one failure
    // would give 101.
    hub->unloadCommand(package.launchCommand->id, [&](Result<Unit> result) { completions += result ? 1 : 100; });
    hub->unloadCommand(never, [&](Result<Unit> result) { completions += result ? 1 : 100; });
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(hub->api(package.launchCommand->id), nullptr);
    // The id that was never loaded is passed on as well, and in the order of the calls.
    EXPECT_EQ(client->unloads(), (std::vector<ExtensionId>{package.launchCommand->id, never}));
}

// The teardown of a replaced or removed API object calls into the launcher (it
// hides the toast); it must not run under the hub's lock, or a launcher that
// asks the hub from there would wait forever.
TEST_F(KolvaneAPILoading, TeardownRunsAfterTheHubLockIsReleased) {
    const auto package = makePackage("cmd");
    const auto id = package.launchCommand->id;
    // The first pass replaces the API object by loading again, the second removes it by unloading.
    for (bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unload" : "replace");
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
        auto toast = std::make_shared<FakeToast>(ToastStyle::success, "Title", std::nullopt);
        bool hubAnswered = false;
        // The lookup runs on a second thread while hiding is still in progress. It can finish only
        // if the thread doing the teardown no longer holds the hub's lock.
        toast->onHide = [&] {
            auto lookup = std::async(std::launch::async, [&] { return hub->api(id); });
            hubAnswered = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        };
        // The pointer returned by api() is a temporary that ends with this statement, so the test
        // holds no reference that would delay the teardown.
        hub->api(id)->setCurrentToast(toast);
        if (unload)
            hub->unloadCommand(id, [](Result<Unit>) {});
        else
            hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
        EXPECT_EQ(toast->hides, 1);
        EXPECT_TRUE(hubAnswered);
    }
}

TEST_F(KolvaneAPILoading, UninstallRemovesTheExtensionsStoredDataLoadedOrNot) {
    struct Case {
        std::optional<std::string> uuid;
        std::string key;
        bool loaded;
    };
    // The storage key ends in the extension's UUID if it has one, otherwise in its name: "UUID-1"
    // in the first row, "ext" in the second.
    const Case cases[] = {
        {"UUID-1", "extension__extensions/UUID-1", false},
        {std::nullopt, "extension__extensions/ext", false},
        {"UUID-1", "extension__extensions/UUID-1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + (c.loaded ? " loaded" : ""));
        // Items in local storage, and those an older launcher kept in the user defaults.
        ASSERT_TRUE(localStorage->setItem(c.key, "b", Value(2)));
        // Another extension's data is the control: it must survive in both stores.
        ASSERT_TRUE(localStorage->setItem("extension__extensions/other", "b", Value(2)));
        ASSERT_TRUE(defaults->set(c.key, Value("{\"a\":1}")));
        ASSERT_TRUE(defaults->set("extension__extensions/other", Value("{}")));
        ExtensionCommand command{Extension{c.uuid, "ext", "Extension", "icon.png", std::nullopt},
                                 c.uuid,
                                 "cmd",
                                 "Title",
                                 "",
                                 std::nullopt,
                                 std::nullopt,
                                 "view"};
        std::shared_ptr<CommandAPI> loaded;
        if (c.loaded) {
            hub->loadCommand(makePackage("cmd", "view", c.uuid), nullptr, [](Result<ExtensionPackage>) {});
            loaded = hub->api(command.id());
        }
        // The output is captured around the uninstall alone, so the lines written when the third
        // case loads its command are not mistaken for those of a temporary object.
        const auto output = captureStandardOutput([&] { hub->uninstallCommand(command); });
        EXPECT_FALSE(defaults->object(c.key));
        EXPECT_TRUE(defaults->object("extension__extensions/other"));
        EXPECT_EQ(localStorage->allItems(c.key), ValueMap{});
        EXPECT_EQ(localStorage->allItems("extension__extensions/other"), (ValueMap{{"b", Value(2)}}));
        EXPECT_NE(output.find("Uninstall: " + command.id().rawValue()), std::string::npos);
        // A command that is not loaded gets a temporary API object.
        const bool temporary = output.find("Init: " + command.id().rawValue()) != std::string::npos &&
                               output.find("Deinit: " + command.id().rawValue()) != std::string::npos;
        EXPECT_EQ(temporary, !c.loaded);
        if (c.loaded) {
            // Uninstalling deletes the data but leaves a loaded command registered, with the same
            // API object.
            EXPECT_EQ(hub->api(command.id()), loaded);
        }
    }
}

// A plain TEST, because the fixture would supply the client whose absence is tested. EXPECT_DEATH
// runs the statement in a child process and matches the pattern against its error output, so the
// test program itself carries on.
TEST(KolvaneAPIUnconfigured, StopsAtTheFirstUseOfTheClient) {
    KolvaneAPI::shared()->resetForTesting();
    EXPECT_DEATH(KolvaneAPI::shared()->loadCommand(makePackage("cmd"), nullptr, [](Result<ExtensionPackage>) {}),
                 "Optional value was nil in .*KolvaneAPI");
}

} // namespace
} // namespace kolvane::test
