// Names of a manifest become folder names, identities and catalogue entries:
// control characters in them are refused where a manifest is read. Titles are
// only shown, and keep what they hold.
#include "RegistryTestSupport.hpp"

#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "support/ScopedEnvironment.hpp"

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// Builds the manifest as a Value tree and lets toJSON() write it, so a newline, quote or escape
// byte in an argument is escaped by the writer and cannot break the document around it.
std::string manifestWith(const std::string& name, const std::string& title, const std::string& commandName,
                         const std::string& commandTitle) {
    return Value(ValueMap{{"name", Value(name)},
                          {"title", Value(title)},
                          {"description", Value("d")},
                          {"icon", Value("icon.png")},
                          {"commands", Value(ValueList{Value(ValueMap{{"name", Value(commandName)},
                                                                      {"title", Value(commandTitle)},
                                                                      {"description", Value("d")},
                                                                      {"mode", Value("view")}})})}})
        .toJSON();
}

TEST(ExtensionManifestNames, ControlCharactersInNamesAreRefusedAndTitlesKeepTheirs) {
    struct Case {
        std::string name, title, commandName, commandTitle;
        std::string error; // empty: accepted
    };
    // Each refused row spoils just one of the two names. U+202E, U+200F and U+061C are direction
    // marks, yet names refuse them under the same rule as U+001B, while titles may hold them. The
    // expected text spells the character out: "esc\x1b[2J" must be reported as "esc<U+001B>[2J".
    const Case cases[] = {
        {"fine", "Fine – ✓", "index", "Tab\tTitle", ""},
        {"esc\x1b[2J", "T", "index", "I", "Invalid extension name \"esc<U+001B>[2J\""},
        {"n", "T", "in\u202Edex", "I", "Invalid command name"},
        {"n\u200F", "T", "index", "I", "Invalid extension name \"n<U+200F>\""},
        {"n", "T", "in\u061Cdex", "I", "Invalid command name"},
        // Right-to-left titles need their marks; other controls are escaped where a title is printed.
        {"n", "Shalom \u200F", "index", "\u05E9\u05DC\u05D5\u05DD \u200E(1)", ""},
        {"n", "forged\n[Info] line", "index", "I", ""},
        {"n", "T", "index", "c1\xc2\x9bx", ""},
        {"n", "T\x7f", "index", "over\u202Eride", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.title + " " + c.commandName + " " + c.commandTitle);
        auto manifest = ExtensionManifest::fromJSON(manifestWith(c.name, c.title, c.commandName, c.commandTitle));
        // Accepted rows compare the titles byte for byte, so stripping or escaping while reading
        // would fail here. The `continue` keeps them away from the refusal checks below.
        if (c.error.empty()) {
            ASSERT_TRUE(manifest) << manifest.error()->localizedDescription();
            EXPECT_EQ(manifest->title, c.title);
            ASSERT_EQ(manifest->commands.size(), 1u);
            EXPECT_EQ(manifest->commands[0].title, c.commandTitle);
            continue;
        }
        ASSERT_FALSE(manifest);
        const auto text = manifest.error()->localizedDescription();
        // A substring search, because the command rows give only the start of the message and the
        // reason follows it.
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_NE(text.find("a name may not hold control characters"), std::string::npos) << text;
    }
}

TEST(ExtensionManifestNames, AnArchiveWithAControlCharacterInItsNameInstallsNothing) {
    test::TemporaryDirectory temporaryRoot;
    test::TemporaryDirectory archives;
    test::ScopedEnvironment environment;
    // TMPDIR is set before the registry is made. Locals are destroyed in reverse order, so the
    // registry goes first, then the environment, then the folder that TMPDIR names.
    environment.set("TMPDIR", temporaryRoot.path().string());
    auto storage = std::make_shared<test::FakeExtensionsStorage>();
    auto registry = ExtensionRegistry::make(storage);
    test::ZipWriter zip;
    zip.folder("package/");
    // The name holds two control characters, U+001B and U+0007; the message checked below names
    // the first.
    zip.file("package/package.json", manifestWith("evil\x1b]0;title\x07", "T", "index", "I"));
    zip.file("package/index.js", "// evil");
    zip.write(archives.path() / "evil.zip");

    // Declared before `events`, so it outlives the object whose completion fills it in.
    test::Outcome<ExtensionPackage> outcome;
    test::RegistryEvents events(registry);
    registry->installPackage(URL::fileURL(archives.path() / "evil.zip"), std::nullopt, events.completion(outcome));
    // The result is dereferenced only after this wait has succeeded.
    ASSERT_TRUE(test::waitForOutcome(outcome));
    ASSERT_FALSE(*outcome.result);
    EXPECT_NE(outcome.result->error().debugDescription().find("a name may not hold control characters (U+001B)"),
              std::string::npos)
        << outcome.result->error().debugDescription();
    EXPECT_EQ(storage->count("installExtension"), 0u);
    const auto extensions = ExtensionPackage::extensionDirectory().filePath();
    // The folder need not exist when nothing was installed, and directory_iterator throws on a
    // missing one. Entries are searched for the escape byte instead of being counted, so folders
    // left by other tests do no harm.
    if (fs::exists(extensions)) {
        for (const auto& entry : fs::directory_iterator(extensions))
            EXPECT_EQ(entry.path().filename().string().find('\x1b'), std::string::npos) << entry.path();
    }
}

} // namespace
} // namespace kolvane
