// Names and titles of a manifest become folder names, catalogue entries and
// terminal lines: control characters in them are refused where a manifest is read.
#include "RegistryTestSupport.hpp"

#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "support/ScopedEnvironment.hpp"

namespace kolvane {
namespace {

namespace fs = std::filesystem;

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

TEST(ExtensionManifestNames, ControlCharactersInNamesAndTitlesAreRefused) {
    struct Case {
        std::string name, title, commandName, commandTitle;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"fine", "Fine – ✓", "index", "Tab\tTitle", ""},
        {"esc\x1b[2J", "T", "index", "I", "Invalid extension name \"esc<U+001B>[2J\""},
        {"n", "forged\n[Info] line", "index", "I", "Invalid extension title"},
        {"n", "T", "in\u202Edex", "I", "Invalid command name"},
        {"n", "T", "index", "c1\xc2\x9bx", "Invalid command title"},
        {"n", "T\x7f", "index", "I", "Invalid extension title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto manifest = ExtensionManifest::fromJSON(manifestWith(c.name, c.title, c.commandName, c.commandTitle));
        if (c.error.empty()) {
            EXPECT_TRUE(manifest) << manifest.error()->localizedDescription();
            continue;
        }
        ASSERT_FALSE(manifest);
        const auto text = manifest.error()->localizedDescription();
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_NE(text.find("a name may not hold control characters"), std::string::npos) << text;
    }
}

TEST(ExtensionManifestNames, AnArchiveWithAControlCharacterInItsNameInstallsNothing) {
    test::TemporaryDirectory temporaryRoot;
    test::TemporaryDirectory archives;
    test::ScopedEnvironment environment;
    environment.set("TMPDIR", temporaryRoot.path().string());
    auto storage = std::make_shared<test::FakeExtensionsStorage>();
    auto registry = ExtensionRegistry::make(storage);
    test::ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifestWith("evil\x1b]0;title\x07", "T", "index", "I"));
    zip.file("package/index.js", "// evil");
    zip.write(archives.path() / "evil.zip");

    test::Outcome<ExtensionPackage> outcome;
    test::RegistryEvents events(registry);
    registry->installPackage(URL::fileURL(archives.path() / "evil.zip"), std::nullopt, events.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));
    ASSERT_FALSE(*outcome.result);
    EXPECT_NE(outcome.result->error().debugDescription().find("a name may not hold control characters (U+001B)"),
              std::string::npos)
        << outcome.result->error().debugDescription();
    EXPECT_EQ(storage->count("installExtension"), 0u);
    const auto extensions = ExtensionPackage::extensionDirectory().filePath();
    if (fs::exists(extensions)) {
        for (const auto& entry : fs::directory_iterator(extensions))
            EXPECT_EQ(entry.path().filename().string().find('\x1b'), std::string::npos) << entry.path();
    }
}

} // namespace
} // namespace kolvane
