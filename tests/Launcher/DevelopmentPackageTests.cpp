/*
 * Checks how DevelopmentPackage::make turns a folder with a package.json into something the
 * launcher can run. The fixture writes a small extension to a temporary folder, and make() passes
 * its path, a command and preferences on as RunOptions. On success the tests look at the ids, the
 * merged preferences and the script's location; on failure they compare the exact message. make
 * also records the extension in the storage it is given, which the first test reads back.
 */
#include "launcher/DevelopmentPackage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

namespace fs = std::filesystem;

// "folder" is declared twice on purpose of the merge rules: optional with the default "~" on the
// extension, required without a default on "list". "add" declares no preferences and so gets the
// extension's. "token" is required for both commands.
constexpr std::string_view kManifest = R"({
  "name": "notes",
  "title": "Notes",
  "description": "Take notes",
  "icon": "icon.png",
  "preferences": [
    {"name": "token", "type": "password", "required": true, "title": "Token", "description": ""},
    {"name": "folder", "type": "textfield", "required": false, "title": "Folder", "description": "", "default": "~"}
  ],
  "commands": [
    {"name": "list", "title": "List", "description": "", "mode": "view",
     "preferences": [{"name": "folder", "type": "textfield", "required": true, "title": "Folder", "description": ""}]},
    {"name": "add", "title": "Add", "description": "", "mode": "no-view"}
  ]
})";

class LauncherDevelopmentPackageTest : public testing::Test {
  protected:
    // A command's script is its name plus ".js" beside package.json. Empty files are enough, as
    // the scripts are not run here.
    LauncherDevelopmentPackageTest() {
        test::writeFile(folder.path() / "package.json", kManifest);
        test::writeFile(folder.path() / "list.js", "");
        test::writeFile(folder.path() / "add.js", "");
    }

    // An empty command selects the first one in the manifest, "list". The preferences are passed
    // unchecked, so a test can leave out required names or add unknown ones.
    std::expected<DevelopmentPackage, std::string> make(std::optional<std::string> command,
                                                        std::vector<std::pair<std::string, std::string>> preferences) {
        RunOptions options;
        options.folder = folder.path();
        options.command = std::move(command);
        options.preferences = std::move(preferences);
        return DevelopmentPackage::make(options, storage);
    }

    test::TemporaryDirectory folder;
    InMemoryExtensionsStorage storage;
};

TEST_F(LauncherDevelopmentPackageTest, BuildsTheFirstCommandsPackageWithItsPreferences) {
    auto made = make(std::nullopt, {{"token", "hunter2"}, {"folder", "/notes"}});
    ASSERT_TRUE(made) << made.error();
    const auto& package = made->package;
    // The part after "__" is "dev" for a package run from its folder; the command's id puts its
    // name before that, as in notes.list__dev.
    EXPECT_EQ(package.id.rawValue(), "notes__dev");
    // The package holds the resolved path, so the expected one must be resolved too, or a symbolic
    // link in the temporary path would make them differ.
    EXPECT_EQ(package.url, URL::fileURL(fs::canonical(folder.path()), true));
    ASSERT_TRUE(package.manifest);
    EXPECT_EQ(package.manifest->title, "Notes");
    ASSERT_TRUE(package.launchCommand);
    EXPECT_EQ(package.launchCommand->id.rawValue(), "notes.list__dev");
    EXPECT_TRUE(made->isViewCommand());

    // The extension's preferences first; the command's "folder" replaces the extension's.
    ASSERT_TRUE(package.launchCommand->preferences);
    const auto& preferences = *package.launchCommand->preferences;
    ASSERT_EQ(preferences.size(), 2u);
    EXPECT_EQ(preferences[0].name, "token");
    EXPECT_EQ(preferences[0].value, "hunter2");
    EXPECT_EQ(preferences[1].name, "folder");
    // This tells the two declarations apart: the extension's "folder" is optional, the command's
    // is required.
    EXPECT_TRUE(preferences[1].required);
    EXPECT_EQ(preferences[1].value, "/notes");

    // What people see never holds a password.
    EXPECT_EQ(made->shownPreferences, (std::vector<std::string>{"token=(hidden)", "folder=/notes"}));

    // The command runs from the package's own folder.
    auto entry = package.commandEntryPointFile();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url.filePath(), fs::canonical(folder.path()) / "list.js");
    // The first dereference opens the storage's result; what is then tested is whether an
    // extension was found.
    ASSERT_TRUE(*storage.fetchExtension(package.id));
}

TEST_F(LauncherDevelopmentPackageTest, RunsANamedCommand) {
    auto made = make("add", {{"token", "t"}});
    ASSERT_TRUE(made) << made.error();
    // A named command is picked even though it is second in the manifest.
    EXPECT_EQ(made->package.launchCommand->id.rawValue(), "notes.add__dev");
    EXPECT_FALSE(made->isViewCommand());
    // The extension's "folder" has a default, so it need not be given here.
    EXPECT_EQ(made->package.launchCommand->preferences->size(), 2u);
}

TEST_F(LauncherDevelopmentPackageTest, ReportsUsageErrors) {
    struct Case {
        std::optional<std::string> command;
        std::vector<std::pair<std::string, std::string>> preferences;
        std::string message;
    };
    // The order of the checks shows in the rows. An unknown command is reported although the token
    // is missing too, and the unknown "colour" is reported although the required "folder" is
    // missing. In the last row the extension's default "~" does not help, because the command's
    // own declaration replaces it and has no default.
    const Case cases[] = {
        {"remove", {}, "no command 'remove' in extension 'notes'; its commands: list, add"},
        {std::nullopt,
         {{"token", "hunter2"}, {"colour", "red"}},
         "no preference 'colour' in command 'list'; its preferences: token, folder"},
        {std::nullopt, {{"folder", "/notes"}}, "preference 'token' is required: give it with --pref token=<value>"},
        {std::nullopt, {{"token", "hunter2"}}, "preference 'folder' is required: give it with --pref folder=<value>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto made = make(c.command, c.preferences);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.message);
        // The password given in some rows must not show up in the message, whatever the error is
        // about.
        EXPECT_EQ(made.error().find("hunter2"), std::string::npos);
    }
}

TEST_F(LauncherDevelopmentPackageTest, ReportsFoldersAndManifestsThatCannotRun) {
    // Messages about a missing folder or package.json show the path as it was given. Those about
    // the manifest's contents use the resolved path, built as file further down.
    const std::string path = folder.path().string();
    RunOptions options;
    options.folder = folder.path() / "missing";
    EXPECT_EQ(DevelopmentPackage::make(options, storage).error(), "no extension folder at '" + path + "/missing'");

    fs::create_directory(folder.path() / "empty");
    options.folder = folder.path() / "empty";
    EXPECT_EQ(DevelopmentPackage::make(options, storage).error(), "no package.json in '" + path + "/empty'");

    struct Case {
        std::string manifest;
        std::string message;
    };
    const std::string file = fs::canonical(folder.path()).string() + "/package.json";
    // "a__b" has no commands either, yet its name is reported, so the name is checked first. The
    // "__" is refused because ids use it as a separator, and "../up" because the script's path is
    // built from the name and would leave the folder. In the broken JSON, column 13 is the closing
    // quote of "X": two spaces, seven characters for "title" with its quotes, one space, then
    // three for "X".
    const Case cases[] = {
        {R"({"name": "x", "title": "X", "description": "", "icon": "", "commands": []})",
         "'" + file + "' declares no commands"},
        {R"({"name": "a__b", "title": "X", "description": "", "icon": "", "commands": []})",
         "the extension name 'a__b' in '" + file + "' cannot be used: it must be one plain file name without \"__\""},
        {R"({"name": "x", "title": "X", "description": "", "icon": "",
             "commands": [{"name": "../up", "title": "", "description": "", "mode": "view"}]})",
         "the command name '../up' cannot be used: it must be one plain file name without \"__\""},
        // A manifest that cannot be decoded names what is missing or wrong, and where.
        {R"({"title": "X", "description": "", "icon": "", "commands": []})",
         "could not read '" + file + "': the key \"name\" is missing"},
        {R"({"name": "x", "title": "X", "description": "", "icon": "",
             "commands": [{"name": "a", "title": "", "description": ""}]})",
         "could not read '" + file + "': the key \"commands[0].mode\" is missing"},
        {R"({"name": "x", "title": 7, "description": "", "icon": "", "commands": []})",
         "could not read '" + file + "': \"title\": Expected to decode String but found a number instead."},
        // Text that is no JSON: where the parser stopped.
        {"{\"name\": \"x\",\n  \"title\" \"X\"}",
         "could not read '" + file +
             "': The given data was not valid JSON at line 2, column 13: syntax error while parsing object separator "
             "- unexpected string literal; expected ':'"},
    };
    options.folder = folder.path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // Each row overwrites the manifest in the same folder, so make must read the file again on
        // each call.
        test::writeFile(folder.path() / "package.json", c.manifest);
        EXPECT_EQ(DevelopmentPackage::make(options, storage).error(), c.message);
    }
    test::writeFile(folder.path() / "package.json", R"({"name": "x", "title": "X", "description": "", "icon": "",
             "commands": [{"name": "gone", "title": "", "description": "", "mode": "no-view"}]})");
    // A missing script does not stop the package from being read: the launcher
    // asks before it starts the service.
    auto gone = DevelopmentPackage::make(options, storage);
    ASSERT_TRUE(gone) << gone.error();
    // The folder is passed as given, but the message names the script by its resolved path.
    EXPECT_EQ(gone->unbuiltScript(folder.path()),
              "the command 'gone' has no script: '" + fs::canonical(folder.path()).string() + "/gone.js' is missing");
    // The same package object is asked again after the script appears. The answer must come from
    // the disk at the time of the call, not from when the package was made.
    test::writeFile(folder.path() / "gone.js", "exports.default = () => {};");
    EXPECT_EQ(gone->unbuiltScript(folder.path()), std::nullopt);

    test::writeFile(folder.path() / "package.json", "{\"name\": 1}");
    auto unreadable = DevelopmentPackage::make(options, storage);
    ASSERT_FALSE(unreadable);
    // This manifest has a name of the wrong type and lacks other keys as well. Checking the start
    // of the message leaves open which problem is named.
    EXPECT_TRUE(unreadable.error().starts_with("could not read '" + file + "': ")) << unreadable.error();
}

} // namespace
} // namespace kolvane::launcher
