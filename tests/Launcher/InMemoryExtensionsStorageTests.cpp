/*
 * Exercises a storage that keeps extensions in memory, from install through fetching and saving
 * preferences to uninstall. Small builders make the manifests, and fetched commands are turned
 * into raw ids so that content and order compare in one step. Each test has a storage of its own,
 * so nothing carries over between them. Fetched results are wrapped and have to be dereferenced; a
 * failed change carries an error whose text names the id.
 */
#include "launcher/InMemoryExtensionsStorage.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

// Leaves value alone, so that a value read back later can only come from what the test saved.
ExtensionPreference preference(std::string name,
                               ExtensionPreference::Kind type = ExtensionPreference::Kind::textfield) {
    ExtensionPreference result;
    result.name = std::move(name);
    result.type = type;
    result.title = "Title";
    return result;
}

ExtensionManifest manifest(std::string name, std::vector<std::string> commands) {
    ExtensionManifest result;
    result.name = std::move(name);
    // Built from result.name because the parameter has just been moved from and no longer holds a
    // known text.
    result.title = "Title of " + result.name;
    result.icon = "icon.png";
    // The list is taken by value, so each name can be moved out of it. Every command gets the
    // keywords "a" and "b".
    for (auto& command : commands)
        result.commands.push_back(
            {std::move(command), "T", "D", std::nullopt, std::vector<std::string>{"a", "b"}, "view", std::nullopt});
    return result;
}

std::vector<std::string> commandNames(const std::vector<ExtensionCommand>& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands)
        names.push_back(command.id().rawValue());
    return names;
}

TEST(LauncherInMemoryExtensionsStorage, ListsWhatWasInstalledInOrder) {
    InMemoryExtensionsStorage storage;
    ASSERT_TRUE(storage.install(manifest("one", {"a", "b"})));
    ASSERT_TRUE(storage.install(manifest("two", {"c"})));
    EXPECT_EQ(commandNames(*storage.fetchCommands(1000)),
              (std::vector<std::string>{"one.a__dev", "one.b__dev", "two.c__dev"}));
    // The limit counts commands, not extensions: 2 is used up by the two commands of "one", and
    // "two" is cut off. A limit above the total, like 1000, gives all three.
    EXPECT_EQ(commandNames(*storage.fetchCommands(2)), (std::vector<std::string>{"one.a__dev", "one.b__dev"}));
    EXPECT_EQ(commandNames(*storage.fetchAllCommands()).size(), 3u);
    auto extensions = *storage.fetchExtensions(1);
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0].id().rawValue(), "one__dev");
    EXPECT_EQ(extensions[0].title, "Title of one");
    EXPECT_EQ(storage.fetchAllExtensions()->size(), 2u);

    auto command = storage.fetchCommands(1)->front();
    // The keyword list of the manifest is stored as one text joined by commas.
    EXPECT_EQ(command.keywords, "a,b");
    EXPECT_EQ(command.kind(), ExtensionCommandKind::view);
    EXPECT_TRUE(command.isDev());

    // Installing again replaces the extension in its place.
    ASSERT_TRUE(storage.install(manifest("one", {"z"})));
    // The old commands one.a and one.b are gone, and one.z stands before two.c although it was
    // installed last.
    EXPECT_EQ(commandNames(*storage.fetchAllCommands()), (std::vector<std::string>{"one.z__dev", "two.c__dev"}));
}

TEST(LauncherInMemoryExtensionsStorage, StoresPreferencesOfExtensionsAndCommands) {
    InMemoryExtensionsStorage storage;
    auto declared = manifest("ext", {"search"});
    declared.preferences = std::vector{preference("token", ExtensionPreference::Kind::password)};
    declared.commands[0].preferences = std::vector{preference("limit")};
    ASSERT_TRUE(storage.install(declared));

    // Without a last part the id reads "ext__dev", the same one that install gives to a manifest.
    const ExtensionId extensionId("ext", std::nullopt);
    auto details = *storage.fetchExtension(extensionId);
    ASSERT_TRUE(details);
    // A copy of the declared list: it is changed here and reaches the storage only by the save,
    // which takes the list whole.
    auto token = *details->preferences;
    token[0].value = "secret";
    ASSERT_TRUE(storage.saveExtensionPreferences(extensionId, token));
    auto limit = *details->commands[0].preferences;
    limit[0].value = "5";
    ASSERT_TRUE(storage.saveCommandPreferences(details->commands[0].command, limit));

    // Fetched again, because details was read before the saves. The extension's own preferences
    // come before those of the command, so index 0 is the token and index 1 the limit.
    auto merged =
        (*storage.fetchExtension(extensionId))->preferencesForCommand(ExtensionId("ext", "search", std::nullopt));
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 2u);
    EXPECT_EQ((*merged)[0].preference.value, "secret");
    EXPECT_EQ((*merged)[1].preference.value, "5");
}

TEST(LauncherInMemoryExtensionsStorage, UninstallsAndReportsWhatItDoesNotKnow) {
    InMemoryExtensionsStorage storage;
    ASSERT_TRUE(storage.install(manifest("ext", {"a", "b"})));
    // Fetched before the uninstall, so that commands[0] still names a command the storage no
    // longer knows.
    auto commands = *storage.fetchAllCommands();
    ASSERT_TRUE(storage.uninstallCommand(commands[0]));
    EXPECT_EQ(commandNames(*storage.fetchAllCommands()), (std::vector<std::string>{"ext.b__dev"}));

    auto again = storage.uninstallCommand(commands[0]);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().localizedDescription(), "No command with id: ext.a__dev");
    // Even with no preferences to save, an unknown command is an error.
    auto save = storage.saveCommandPreferences(commands[0], std::nullopt);
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().localizedDescription(), "No command with id: ext.a__dev");

    const ExtensionId extensionId("ext", std::nullopt);
    // Takes the remaining command ext.b along with the extension.
    ASSERT_TRUE(storage.uninstallExtension(extensionId));
    // Fetching an unknown extension succeeds with an empty optional, while uninstalling it or
    // saving to it fails.
    EXPECT_FALSE(*storage.fetchExtension(extensionId));
    EXPECT_TRUE(storage.fetchAllCommands()->empty());
    auto missing = storage.uninstallExtension(extensionId);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().localizedDescription(), "No extension with id: ext__dev");
    auto preferences = storage.saveExtensionPreferences(extensionId, std::nullopt);
    ASSERT_FALSE(preferences);
    EXPECT_EQ(preferences.error().localizedDescription(), "No extension with id: ext__dev");
}

} // namespace
} // namespace kolvane::launcher
