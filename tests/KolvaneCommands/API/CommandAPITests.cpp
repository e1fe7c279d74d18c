/*
 * Checks CommandAPI objects built directly, without a message passing through the hub: the folder
 * they derive from their ids, the names their system log carries, what their release and uninstall
 * do, and how toast styles map to text. Log results are read from a shared store that has to be
 * emptied between cases, and the lines printed on release and uninstall are caught with
 * captureStandardOutput().
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/ToastStyle.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane::test {
namespace {

using CommandAPIObject = HubTest;

// One uuid goes into both the command's and the extension's id, so a case varies them together.
std::shared_ptr<CommandAPI> makeAPI(const std::string& extensionName, const std::string& commandName,
                                    std::optional<std::string> uuid) {
    ExtensionId extensionId(extensionName, uuid);
    return CommandAPI::make(ExtensionId(commandName, uuid),
                            ExtensionPackage(extensionId, URL::fileURL("/tmp/extensions/x", true)), nullptr);
}

TEST_F(CommandAPIObject, ExtensionDirectoryUsesTheUUIDOrTheDevelopmentName) {
    struct Case {
        std::optional<std::string> uuid;
        std::string directory;
    };
    // A missing UUID and the exact text "dev" both select the extension's name. "devtools" and
    // "DEV" show that neither a prefix nor another case of letters counts as "dev".
    const Case cases[] = {
        {"0F1E2D3C-AAAA-BBBB-CCCC-000000000001", "extensions/0F1E2D3C-AAAA-BBBB-CCCC-000000000001"},
        {std::nullopt, "extensions/ext"},
        {"dev", "extensions/ext"},
        {"devtools", "extensions/devtools"},
        {"DEV", "extensions/DEV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(makeAPI("ext", "ext.cmd", c.uuid)->extensionDirectory(), c.directory);
    }
}

TEST_F(CommandAPIObject, SystemLogIsNamedAfterTheExtensionAndTheCommand) {
    struct Case {
        std::string commandName;
        std::string category;
    };
    // The category is what follows the last dot, so "a.b.c" gives "c", and a name without a dot is
    // used whole.
    const Case cases[] = {{"ext.search", "search"}, {"standalone", "standalone"}, {"a.b.c", "c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandName);
        // Without this the entries of earlier cases would add up and the count of 1 would fail
        // from the second case on.
        OSLogStore::removeAllEntries();
        makeAPI("ext", c.commandName, "U")->log(LogLevel::info, "hello");
        auto entries = commandLogEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].subsystem, "com.kolvane.extensions.ext");
        EXPECT_EQ(entries[0].category, c.category);
    }
}

TEST_F(CommandAPIObject, SystemLogIsSharedByThreadsThatLogAtOnce) {
    // Nothing has been logged through this object yet, so the threads also compete for the first
    // use of its log.
    auto api = makeAPI("ext", "ext.cmd", "U");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&api, i] { api->log(LogLevel::info, std::to_string(i)); });
    for (auto& thread : threads)
        thread.join();
    // Only the number is checked, since the threads may log in any order.
    EXPECT_EQ(commandLogEntries().size(), 8u);
}

TEST_F(CommandAPIObject, ReleaseHidesTheToastOnlyWhileTheLauncherHoldsIt) {
    auto api = makeAPI("ext", "ext.cmd", "U");
    // The test's own shared_ptr plays the launcher's part and keeps the toast alive across the
    // release.
    auto kept = std::make_shared<FakeToast>(ToastStyle::success, "Kept", std::nullopt);
    api->setCurrentToast(kept);
    EXPECT_EQ(api->currentToast(), kept);
    // The release has to happen inside the capture, because the Deinit line is written while the
    // object is being destroyed.
    auto output = captureStandardOutput([&] { api.reset(); });
    EXPECT_EQ(kept->hides, 1);
    EXPECT_NE(output.find("Deinit: ext.cmd__U"), std::string::npos) << output;

    api = makeAPI("ext", "ext.cmd", "U");
    std::weak_ptr<FakeToast> dropped;
    {
        // The only owner of this toast. It dies at the closing brace although the API was given
        // it, which shows that setCurrentToast() takes no share in ownership.
        auto toast = std::make_shared<FakeToast>(ToastStyle::success, "Dropped", std::nullopt);
        api->setCurrentToast(toast);
        dropped = toast;
    }
    EXPECT_EQ(api->currentToast(), nullptr);
    api.reset(); // nothing to hide, nothing to crash on
    EXPECT_TRUE(dropped.expired());
}

TEST_F(CommandAPIObject, UninstallOfAnExtensionThatStoredNothingStillLogs) {
    auto api = makeAPI("ext", "ext.cmd", "U");
    // With nothing stored there is nothing to clear away, yet the Uninstall line must still
    // appear.
    auto output = captureStandardOutput([&] { api->uninstall(); });
    EXPECT_NE(output.find("Uninstall: ext.cmd__U"), std::string::npos) << output;
}

TEST(ToastStyle, RawValuesMatchExactly) {
    const std::pair<std::string_view, std::optional<ToastStyle>> cases[] = {
        {"success", ToastStyle::success},
        {"failure", ToastStyle::failure},
        {"animated", ToastStyle::animated},
        {"hud", ToastStyle::hud},
        {"HUD", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, style] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(toastStyleFromRawValue(raw), style);
        // Only names that give a style can be turned back into text, so "HUD" and the empty text
        // skip the round trip.
        if (style) {
            EXPECT_EQ(rawValue(*style), raw);
        }
    }
}

} // namespace
} // namespace kolvane::test
