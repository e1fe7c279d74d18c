/*
 * Checks how an ExtensionId turns into a package folder, how the manifest and launch command
 * attached to a package choose its entry file, reload shortcut and command kind, and how a package
 * is written to and read from JSON. Packages are built with make(), which derives the URL from the
 * id and can fail; tests then set the manifest or launch command directly, and the methods work
 * out their answers from those fields when called. Names are checked wherever they become part of
 * a path, with the same rule for folders, commands and assets. The last test covers
 * CommandSourceFile, the pair of URL and required flag that packages return.
 */
#include "CodingTestSupport.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>
#include <unordered_map>

namespace kolvane {
namespace {

using test::captureStandardOutput;
using test::keysOf;
namespace fs = std::filesystem;

// The view command comes first and the one without a view second; the command kind tests depend on
// that order. The shortcut differs from the cmd+r used when a manifest has no debug section.
constexpr std::string_view kManifest = R"({"name": "weather", "title": "Weather", "description": "Shows the weather",
    "icon": "icon.png", "commands": [{"name": "forecast", "title": "Forecast", "description": "Days ahead",
    "mode": "view"}, {"name": "refresh", "title": "Refresh", "description": "Reloads", "mode": "no-view"}],
    "debug": {"reloadShortcut": {"modifiers": ["cmd", "shift"], "key": "l"}}})";

ExtensionManifest manifest(std::string_view json = kManifest) {
    auto decoded = ExtensionManifest::fromJSON(json);
    if (!decoded) ADD_FAILURE() << decoded.error()->description();
    return *decoded;
}

// Only the name and value vary; the other fields are fixed fillers. A value of std::nullopt leaves
// the preference without one.
ExtensionPreference preference(std::string name, std::optional<std::string> value) {
    ExtensionPreference preference{std::move(name), ExtensionPreference::Kind::password, true, "Key", "API key"};
    preference.value = std::move(value);
    return preference;
}

ExtensionPackage package(std::string_view raw) {
    auto made = ExtensionPackage::make(*ExtensionId::fromRawValue(raw));
    if (!made) ADD_FAILURE() << made.error().localizedDescription();
    return *made;
}

TEST(ExtensionPackage, ExtensionsFolderIsInTheConfigurationFolder) {
    const auto folder = ExtensionPackage::extensionDirectory().filePath();
    EXPECT_EQ(folder, AppURLs::kolvaneConfigDirectoryURL().filePath() / "extensions");
    // Under this test process's own XDG configuration folder.
    EXPECT_EQ(folder.parent_path().parent_path(), ProcessInfo::configHome());
}

// A development package is stored under its name and an installed one under its id. The launch
// command changes only the entry file: "myext__1234-ABCD" launched with "myext.search__5678-EF"
// stays in "1234-ABCD" and starts "search.js". Without a launch command the entry is "index.js".
TEST(ExtensionPackage, FolderLayout) {
    struct Case {
        std::string_view extension;
        std::optional<std::string_view> launchCommand;
        std::string folder;
        std::string entryFile;
        bool isDev;
    };
    const Case cases[] = {
        {"myext__dev", std::nullopt, "myext", "index.js", true},
        {"myext__1234-ABCD", std::nullopt, "1234-ABCD", "index.js", false},
        {"myext__1234-ABCD", "myext.search__5678-EF", "1234-ABCD", "search.js", false},
        {"myext__dev", "myext.search__dev", "myext", "search.js", true},
        // Only the id names the folder of an installed extension, whatever its name holds.
        {"my/ext__1234-ABCD", std::nullopt, "1234-ABCD", "index.js", false},
    };
    const auto extensions = ExtensionPackage::extensionDirectory().filePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto p = package(c.extension);
        // Set after make(), when the URL is already fixed, so the launch command's own id cannot
        // move the package to another folder.
        if (c.launchCommand) p.launchCommand = ExtensionLaunchCommand(*ExtensionId::fromRawValue(*c.launchCommand), {});
        const auto folder = extensions / c.folder;
        EXPECT_EQ(p.url.filePath(), folder);
        EXPECT_EQ(ExtensionPackage::packageURL(p.id), p.url);
        EXPECT_EQ(p.name(), p.id.name);
        EXPECT_EQ(p.isDev(), c.isDev);
        EXPECT_FALSE(p.manifest);
        EXPECT_EQ(p.manifestFile(), CommandSourceFile(URL::fileURL(folder / "package.json", false), true));
        EXPECT_EQ(p.commandEntryPointFile(), CommandSourceFile(URL::fileURL(folder / c.entryFile, false), true));
        EXPECT_EQ(p.assetURL().filePath(), folder / "assets");
        // Without a name assetURL() returns the folder directly; with one it returns a result that
        // may be an error, since the name has to be checked.
        EXPECT_EQ(p.assetURL("icon.png")->filePath(), folder / "assets" / "icon.png");
    }
}

// The first package is made before its folder exists and the second afterwards. Their file paths
// agree, but the URL text of the second ends in a slash, so code comparing packages of one
// extension should not rely on that text.
TEST(ExtensionPackage, FolderOfAnExistingPackageMayEndWithASlash) {
    auto p = package("weather__dev");
    fs::create_directories(p.url.filePath() / "assets");
    auto again = package("weather__dev");
    EXPECT_EQ(again.url.filePath(), p.url.filePath());
    EXPECT_TRUE(again.url.absoluteString().ends_with("/weather/"));
    EXPECT_EQ(again.manifestFile().url.filePath(), p.manifestFile().url.filePath());
    // Other tests make "weather__dev" as well, and a folder left behind would change the form of
    // their URLs.
    fs::remove_all(p.url.filePath());
}

// A development name such as "../../.ssh" would climb out of the extensions folder once joined to
// it. With an installed id the identifier is the part that names the folder, so there the
// identifier is refused and the valid name "ok" plays no role.
TEST(ExtensionPackage, NamesThatWouldLeaveTheExtensionsFolderAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string_view what;
        // Built directly instead of parsed from text, so the refusal has to come from packageURL()
        // and not from an earlier parsing step.
        ExtensionId id;
        std::string message;
    };
    const std::string rule = R"(: it must be one plain file name (not empty, not "." or "..", without "/" or NUL))";
    const Case cases[] = {
        {"dev name with slash", ExtensionId("../../.ssh", std::nullopt),
         R"(Invalid extension name "../../.ssh")" + rule},
        {"dev name dot dot", ExtensionId("..", std::nullopt), R"(Invalid extension name "..")" + rule},
        {"dev name dot", ExtensionId(".", std::nullopt), R"(Invalid extension name ".")" + rule},
        {"empty dev name", ExtensionId("", std::nullopt), R"(Invalid extension name "")" + rule},
        {"absolute uuid", ExtensionId("ok", "/etc"), R"(Invalid extension identifier "/etc")" + rule},
        {"uuid dot dot", ExtensionId("ok", ".."), R"(Invalid extension identifier "..")" + rule},
        {"empty uuid", ExtensionId("ok", ""), R"(Invalid extension identifier "")" + rule},
        {"uuid with NUL", ExtensionId("ok", "a\0b"s), R"(Invalid extension identifier "a\0b")" + rule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto url = ExtensionPackage::packageURL(c.id);
        ASSERT_FALSE(url) << url->absoluteString();
        EXPECT_EQ(url.error().localizedDescription(), c.message);
        // make() must fail with the same message, so no package can be made through it for an id
        // whose folder is refused.
        auto made = ExtensionPackage::make(c.id);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().localizedDescription(), c.message);
    }
}

TEST(ExtensionPackage, CommandAndAssetNamesMustBePlainFileNames) {
    using namespace std::string_literals;
    auto p = package("weather__1234");
    const std::string rule = R"(: it must be one plain file name (not empty, not "." or "..", without "/" or NUL))";
    struct Case {
        std::string commandIdentityName;
        std::string message;
    };
    // The command name is what follows the last dot. In "weather.x/../../escape" that is the
    // second dot of the last "..", which leaves "/escape"; in "weather." nothing is left, and an
    // empty name is refused too.
    const Case cases[] = {
        {"weather.sub/escape", R"(Invalid command name "sub/escape")" + rule},
        {"weather.x/../../escape", R"(Invalid command name "/escape")" + rule},
        {"weather./etc/passwd", R"(Invalid command name "/etc/passwd")" + rule},
        {"weather.", R"(Invalid command name "")" + rule},
        {"weather.a\0b"s, R"(Invalid command name "a\0b")" + rule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Assigning a bad launch command succeeds; the name is checked only when
        // commandEntryPointFile() builds a path from it. One package can therefore serve all the
        // rows.
        p.launchCommand = ExtensionLaunchCommand(ExtensionId(c.commandIdentityName, "C-1"), std::nullopt);
        auto file = p.commandEntryPointFile();
        ASSERT_FALSE(file) << file->description();
        EXPECT_EQ(file.error().localizedDescription(), c.message);
    }

    // The check looks at the name itself and not at where the path would end up: "a/b" would stay
    // inside the assets folder and is refused all the same.
    for (std::string_view name : {"../package.json", "a/b", "..", ""}) {
        SCOPED_TRACE(name);
        auto url = p.assetURL(name);
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().localizedDescription(), R"(Invalid asset file name ")" + std::string(name) + "\"" + rule);
    }
}

TEST(ExtensionPackage, ReloadShortcutAndCommandKind) {
    const KeyboardShortcut commandR({"cmd"}, "r");
    struct Case {
        std::string_view what;
        std::optional<std::string> manifestJSON;
        KeyboardShortcut shortcut;
        ExtensionCommandKind kind;
    };
    const std::string head = R"("name": "n", "title": "t", "description": "d", "icon": "i")";
    // Produces two commands that differ in name and mode, so a row can tell whether the first one
    // decides or any of them.
    auto commands = [](std::string_view first, std::string_view second) {
        return R"("commands": [{"name": "a", "title": "t", "description": "d", "mode": ")" + std::string(first) +
               R"("}, {"name": "b", "title": "t", "description": "d", "mode": ")" + std::string(second) + R"("}])";
    };
    // No launch command is set here, so the first command decides the kind and a view listed later
    // does not count. The mode must be exactly "view": "View" gives the default kind. Without a
    // manifest, or without its debug section, the shortcut is cmd+r.
    const Case cases[] = {
        {"no manifest", std::nullopt, commandR, ExtensionCommandKind::default_},
        {"no commands", "{" + head + R"(, "commands": []})", commandR, ExtensionCommandKind::default_},
        {"first is a view", "{" + head + ", " + commands("view", "default") + "}", commandR,
         ExtensionCommandKind::view},
        {"capital View", "{" + head + ", " + commands("View", "view") + "}", commandR, ExtensionCommandKind::default_},
        {"later view", "{" + head + ", " + commands("default", "view") + "}", commandR, ExtensionCommandKind::default_},
        {"debug section used whole", std::string(kManifest), KeyboardShortcut({"cmd", "shift"}, "l"),
         ExtensionCommandKind::view},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = package("n__dev");
        if (c.manifestJSON) p.manifest = manifest(*c.manifestJSON);
        EXPECT_EQ(p.reloadShortcut(), c.shortcut);
        EXPECT_EQ(p.commandKind(), c.kind);
    }
}

// The kind of the command that runs, wherever the manifest lists it: a lost
// service is recovered by it (a view command is loaded again, one without a view never).
TEST(ExtensionPackage, CommandKindIsTheLaunchCommands) {
    struct Case {
        std::string_view launchCommand;
        ExtensionCommandKind kind;
    };
    // "forecast" (a view) comes first, "refresh" (no view) second.
    const Case cases[] = {
        {"weather.forecast__dev", ExtensionCommandKind::view},
        {"weather.refresh__dev", ExtensionCommandKind::default_},
        // Not in the manifest: nothing says it has a view.
        {"weather.missing__dev", ExtensionCommandKind::default_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launchCommand);
        auto p = package("weather__dev");
        p.manifest = manifest();
        p.launchCommand = ExtensionLaunchCommand(*ExtensionId::fromRawValue(c.launchCommand), std::nullopt);
        EXPECT_EQ(p.commandKind(), c.kind);
    }

    // The other way round: a view behind a first command without one.
    auto p = package("n__dev");
    // Here the first command has no view, so "b" can only give a view if it is looked up by name.
    p.manifest = manifest(R"({"name": "n", "title": "t", "description": "d", "icon": "i", "commands": [
        {"name": "a", "title": "t", "description": "d", "mode": "no-view"},
        {"name": "b", "title": "t", "description": "d", "mode": "view"}]})");
    p.launchCommand = ExtensionLaunchCommand(*ExtensionId::fromRawValue("n.b__dev"), std::nullopt);
    EXPECT_EQ(p.commandKind(), ExtensionCommandKind::view);
    p.launchCommand = ExtensionLaunchCommand(*ExtensionId::fromRawValue("n.a__dev"), std::nullopt);
    EXPECT_EQ(p.commandKind(), ExtensionCommandKind::default_);
}

// The launch command has an id of its own, "5678", unlike the package's "1234-ABCD", so mixing up
// the two while encoding or decoding would be noticed.
TEST(ExtensionPackage, JSONFormRoundTrips) {
    auto p = package("weather__1234-ABCD");
    p.manifest = manifest();
    // The three parts are name, command and id, written as "weather.forecast__5678"; a development
    // id ends in "__dev" instead.
    p.launchCommand =
        ExtensionLaunchCommand(ExtensionId("weather", "forecast", "5678"), {{preference("apiKey", "secret")}});
    EXPECT_EQ(p.launchCommand->name(), "forecast");

    const auto json = p.toJSON();
    const auto value = *Value::fromJSON(json);
    EXPECT_EQ(keysOf(value), (std::vector<std::string>{"id", "launchCommand", "manifest", "url"}));
    EXPECT_EQ(*value.find("id"), Value("weather__1234-ABCD"));
    EXPECT_EQ(*value.find("url"), Value(p.url.absoluteString()));
    EXPECT_EQ(*value.find("launchCommand")->find("id"), Value("weather.forecast__5678"));
    // Plain manifest keys, never the ordered form.
    EXPECT_TRUE(value.find("manifest")->find("name"));

    auto decoded = ExtensionPackage::fromJSON(json);
    ASSERT_TRUE(decoded) << decoded.error()->description();
    // Compares whole packages, with the nested manifest and launch command included.
    EXPECT_EQ(*decoded, p);
    EXPECT_EQ(decoded->launchCommand->preferences->front().value, "secret");

    // Without the optional fields: exactly "id" and "url".
    const auto bare = package("weather__dev");
    EXPECT_EQ(keysOf(bare.encoded()), (std::vector<std::string>{"id", "url"}));
    auto bareDecoded = ExtensionPackage::fromJSON(bare.toJSON());
    ASSERT_TRUE(bareDecoded);
    EXPECT_EQ(*bareDecoded, bare);
    EXPECT_FALSE(bareDecoded->manifest);
    EXPECT_FALSE(bareDecoded->launchCommand);

    // A launch command without preferences leaves the key out.
    p.launchCommand->preferences.reset();
    EXPECT_EQ(keysOf(p.launchCommand->encoded()), std::vector<std::string>{"id"});
}

// Null counts as missing and unknown keys are ignored, both in the package and in its launch
// command.
TEST(ExtensionPackage, DecodingNullsAndExtraKeys) {
    auto decoded = ExtensionPackage::fromJSON(
        R"({"id": "weather__dev", "url": "file:///tmp/weather", "manifest": null, "extra": [1, 2],
            "launchCommand": {"id": "weather.forecast__dev", "preferences": null, "other": true}})");
    ASSERT_TRUE(decoded) << decoded.error()->description();
    EXPECT_EQ(decoded->id, ExtensionId("weather", std::nullopt));
    // The URL is taken from the document as written and not derived again from the id, so a
    // decoded package may point outside the extensions folder.
    EXPECT_EQ(decoded->url.absoluteString(), "file:///tmp/weather");
    EXPECT_FALSE(decoded->manifest);
    ASSERT_TRUE(decoded->launchCommand);
    EXPECT_EQ(decoded->launchCommand->id, ExtensionId("weather", "forecast", std::nullopt));
    EXPECT_FALSE(decoded->launchCommand->preferences);
}

// Errors from nested records carry the path from the package's root: a manifest without an icon is
// reported at "manifest" with the key "icon", and a bad preference type at
// "launchCommand/preferences/Index 0/type". A URL that is text but does not parse is
// dataCorrupted, while a number is a typeMismatch.
TEST(ExtensionPackage, DecodingFailuresCarryKindAndCodingPath) {
    using Kind = DecodingError::Kind;
    using Case = test::DecodingFailureCase;
    const std::string url = R"("url": "file:///tmp/w")";
    const Case cases[] = {
        {"no id", "{" + url + "}", Kind::keyNotFound, "", "id"},
        {"no url", R"({"id": "w__dev"})", Kind::keyNotFound, "", "url"},
        {"null id", R"({"id": null, )" + url + "}", Kind::valueNotFound, "id", ""},
        {"number url", R"({"id": "w__dev", "url": 5})", Kind::typeMismatch, "url", ""},
        {"url that does not parse", R"({"id": "w__dev", "url": "file:///a b"})", Kind::dataCorrupted, "url", ""},
        {"manifest without icon",
         R"({"id": "w__dev", )" + url +
             R"(, "manifest": {"name": "n", "title": "t", "description": "d", "commands": []}})",
         Kind::keyNotFound, "manifest", "icon"},
        {"launch command without id", R"({"id": "w__dev", )" + url + R"(, "launchCommand": {}})", Kind::keyNotFound,
         "launchCommand", "id"},
        {"preference of another kind",
         R"({"id": "w__dev", )" + url + R"(, "launchCommand": {"id": "w.c__dev", "preferences": [{"name": "p",
            "type": "Password", "required": true, "title": "t", "description": "d"}]}})",
         Kind::dataCorrupted, "launchCommand/preferences/Index 0/type", ""},
        {"not an object", "[]", Kind::typeMismatch, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = ExtensionPackage::fromJSON(c.json);
        ASSERT_FALSE(decoded);
        test::expectDecodingError(decoded.error(), c.kind, c.path, c.missingKey);
    }
}

TEST(ExtensionPackage, IdentityThatDoesNotParseFailsAndIsLogged) {
    // One has no "__" separator and the other has two; an id needs exactly one between its name
    // and its last part.
    for (std::string_view raw : {"abc", "a__b__c"}) {
        SCOPED_TRACE(raw);
        // Declared outside the lambda so that it outlives the capture. The null error is only a
        // starting value, replaced when the lambda runs.
        Expected<ExtensionPackage> decoded = std::unexpected(nullptr);
        auto output = captureStandardOutput([&] {
            decoded = ExtensionPackage::fromJSON(R"({"id": ")" + std::string(raw) + R"(", "url": "file:///tmp/w"})");
        });
        ASSERT_FALSE(decoded);
        test::expectDecodingError(decoded.error(), DecodingError::Kind::dataCorrupted, "id");
        // Compares just the end of the output, so whatever the log puts before the message does
        // not matter.
        EXPECT_TRUE(output.ends_with(": Invalid package command id: " + std::string(raw) + "\n")) << output;
    }
}

TEST(CommandSourceFile, PrintedFormsAndIdentity) {
    const auto url = URL::fileURL("/ext/weather/index.js", false);
    const CommandSourceFile required(url, true);
    const CommandSourceFile optional(url, false);
    EXPECT_EQ(required.description(), "CommandSourceFile(url: file:///ext/weather/index.js, isRequired: true)");
    EXPECT_EQ(optional.description(), "CommandSourceFile(url: file:///ext/weather/index.js, isRequired: false)");
    const CommandSourceFile both[] = {required, CommandSourceFile(URL::fileURL("/b.js", false), true)};
    // Inside a list each element is prefixed with "KolvaneCommands.", which description() on its
    // own leaves out.
    EXPECT_EQ(CommandSourceFile::listDescription(both),
              "[KolvaneCommands.CommandSourceFile(url: file:///ext/weather/index.js, isRequired: true), "
              "KolvaneCommands.CommandSourceFile(url: file:///b.js, isRequired: true)]");
    EXPECT_EQ(CommandSourceFile::listDescription({}), "[]");

    // The flag is part of the key: the same URL twice makes two entries.
    std::unordered_map<CommandSourceFile, int> map;
    map[required] = 1;
    map[optional] = 2;
    // Equal to the first key, so it overwrites 1 with 3 and adds nothing: three assignments leave
    // two entries. This needs the hash and the equality to agree on both the URL and the flag.
    map[CommandSourceFile(url, true)] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(required), 3);
    EXPECT_NE(required, optional);
}

} // namespace
} // namespace kolvane
