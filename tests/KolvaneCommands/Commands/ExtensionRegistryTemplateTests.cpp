/*
 * Installs extension templates through ExtensionRegistry and checks what ends up on disk and in
 * the storage. The fixture writes a small bundle to a temporary folder, makes it the module bundle
 * for the length of a test, and drives installs through one helper that waits for the asynchronous
 * completion. Each successful install yields two folders: a development copy below the chosen
 * location and a runnable copy in the extensions directory. Two plain tests at the end work
 * without the fixture, one on the templates of the real bundle and one on the package name rule
 * alone.
 */
#include "RegistryTestSupport.hpp"

#include "KolvaneCommands/Commands/Bundle+Module.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using test::FakeExtensionsStorage;

// Walks the folder recursively and returns paths relative to it, with forward slashes on every
// platform. Folders count as entries of their own, so a lone assets/icon.png gives "assets" and
// "assets/icon.png". Hidden files are included.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    // Directory iteration has no specified order, so the names are sorted before a test compares
    // them with a fixed list.
    std::ranges::sort(names);
    return names;
}

// A resource bundle of the test's own, with two templates and the API folder.
class ExtensionRegistryTemplates : public ::testing::Test {
  protected:
    // The registry member already exists when SetUp runs, so these tests rely on the registry
    // looking up the module bundle when it is called, not when it is made. The files are written
    // first and the bundle is swapped in last.
    void SetUp() override {
        const auto templates = bundle.path() / "templates";
        test::writeFile(bundle.path() / "api" / "index.js", "// api");
        test::writeFile(bundle.path() / "api" / "index.d.ts", "// types");
        test::writeFile(bundle.path() / "api" / "package.json", R"({"name": "@types/kolvane-commands"})");
        // One command, whose title and description an install overwrites. The old
        // "@types/kolvane-commands" entry is there to be replaced, while "esbuild" and the license
        // must come through unchanged.
        test::writeFile(templates / "single" / "package.json", R"({"name": "single", "title": "Single",
            "description": "One command", "icon": "icon.png", "license": "MIT",
            "commands": [{"name": "index", "title": "Index", "description": "Old", "mode": "view"}],
            "devDependencies": {"esbuild": "1", "@types/kolvane-commands": "old"}})");
        // The index.js file carries the name of the command and goes to the runnable copy only.
        // The helper.js file beside it belongs to no command and stays with the development copy.
        test::writeFile(templates / "single" / "index.js", "// index");
        test::writeFile(templates / "single" / "helper.js", "// helper");
        test::writeFile(templates / "single" / ".eslintrc", "{}");
        test::writeFile(templates / "single" / "src" / "index.ts", "// source");
        test::writeFile(templates / "single" / "assets" / "icon.png", "png");
        // Two commands with different texts, for the case where an install must leave the
        // commands' titles and descriptions alone.
        test::writeFile(templates / "double" / "package.json", R"({"name": "double", "title": "Double",
            "description": "Two commands", "icon": "icon.png",
            "commands": [{"name": "a", "title": "A", "description": "First", "mode": "view"},
                         {"name": "b", "title": "B", "description": "Second", "mode": "no-view"}]})");
        test::writeFile(templates / "double" / "a.js", "// a");
        test::writeFile(templates / "double" / "b.js", "// b");
        // Neither this file nor the hidden folder below may be listed as a template. The file name
        // also serves as a refused identifier in the table of names.
        test::writeFile(templates / "plain-file.txt", "not a template");
        fs::create_directories(templates / ".hidden-template");
        setModuleBundleForTesting(std::make_shared<Bundle>(URL::fileURL(bundle.path(), true), ValueMap{}));
    }
    // The replacement is global to the process. Clearing it brings back the real bundle, which the
    // test of the shipped templates depends on.
    void TearDown() override { setModuleBundleForTesting(nullptr); }

    // Turns the asynchronous install into a blocking call: it starts the install, waits for the
    // outcome and returns a copy of the result. Every install made through it also checks that the
    // completion ran on the main thread.
    Result<ExtensionPackage> install(const std::string& templateId, const std::string& name,
                                     const std::string& description = "Demo") {
        test::Outcome<ExtensionPackage> outcome;
        registry->installTemplate(templateId, name, description, URL::fileURL(location.path(), true),
                                  events.completion(outcome));
        EXPECT_TRUE(test::waitForOutcome(outcome));
        EXPECT_TRUE(outcome.onMainThread);
        return *outcome.result;
    }
    // Parent folder of the runnable copies. It comes from a static function of ExtensionPackage
    // and so has nothing to do with the location passed to an install.
    fs::path extensions() const { return ExtensionPackage::extensionDirectory().filePath(); }

    test::TemporaryDirectory bundle;
    // Receives the development copies, while the folder above is the source that templates are
    // read from.
    test::TemporaryDirectory location;
    // The order of these three members matters: the registry is built from the storage, and the
    // event recorder from the registry. They are destroyed in reverse, so the recorder goes before
    // the registry it watches.
    std::shared_ptr<FakeExtensionsStorage> storage = std::make_shared<FakeExtensionsStorage>();
    std::shared_ptr<ExtensionRegistry> registry = ExtensionRegistry::make(storage);
    test::RegistryEvents events{registry};
};

TEST_F(ExtensionRegistryTemplates, ListsTheTemplateFoldersOnly) {
    auto templates = registry->templates();
    ASSERT_TRUE(templates);
    // Sorted so that the test does not depend on the order in which the registry lists the
    // folders.
    std::ranges::sort(*templates);
    EXPECT_EQ(*templates, (std::vector<std::string>{"double", "single"}));
}

TEST_F(ExtensionRegistryTemplates, NamesMakeTheFoldersOrAreRefused) {
    struct Case {
        std::string templateId;
        std::string name;
        // Left empty for input that must be refused. The loop picks its checks by this field, so a
        // refused case needs an error text and an accepted one a package name.
        std::optional<std::string> developmentFolder; // relative to the location
        std::string packageName;
        // A part of the debug description. The localized description is the same for every refusal
        // apart from the template identifier.
        std::string error;
    };
    const Case cases[] = {
        {"single", "My Cool Ext", "My Cool Ext", "my-cool-ext", ""},
        {"single", "a/b", "a/b", "a-b", ""},
        {"single", "Tab\tName", "Tab\tName", "tab-name", ""},
        {"single", "", std::nullopt, "", "A name is required to install a template"},
        {"", "Name", std::nullopt, "", "Empty template identifier"},
        {"missing", "Name", std::nullopt, "", "There is no template with identifier 'missing'"},
        {"../single", "Name", std::nullopt, "", "There is no template with identifier '../single'"},
        {"plain-file.txt", "Name", std::nullopt, "", "There is no template with identifier 'plain-file.txt'"},
        {"single", "../x", std::nullopt, "", "each part between \"/\" must be a plain file name"},
        {"single", "a/../b", std::nullopt, "", "each part between \"/\" must be a plain file name"},
        {"single", "/abs", std::nullopt, "", "each part between \"/\" must be a plain file name"},
        {"single", ".", std::nullopt, "", "each part between \"/\" must be a plain file name"},
        {"single", "Red\x1b[31mName", std::nullopt, "", "a name may not hold control characters (U+001B)"},
        {"single", "Two\nLines", std::nullopt, "", "a name may not hold control characters (U+000A)"},
        {"single", "txt\u202Eexe", std::nullopt, "", "a name may not hold control characters (U+202E)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateId + " " + c.name);
        auto result = install(c.templateId, c.name);
        if (c.developmentFolder) {
            ASSERT_TRUE(result) << result.error().debugDescription();
            // An extension installed from a template has no uuid in its identifier but the "__dev"
            // suffix, as in "my-cool-ext__dev".
            EXPECT_EQ(result->id.rawValue(), c.packageName + "__dev");
            EXPECT_EQ(result->url.filePath(), extensions() / c.packageName);
            EXPECT_TRUE(fs::exists(location.path() / *c.developmentFolder / "package.json"));
            EXPECT_TRUE(fs::exists(extensions() / c.packageName / "index.js"));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().localizedDescription(), "Could not install template: " + c.templateId);
            EXPECT_NE(result.error().debugDescription().find(c.error), std::string::npos)
                << result.error().debugDescription();
        }
    }
    // Looks at the top level of the location after all cases, which shows that the refused ones
    // left nothing behind. The case "a/b" appears as "a" only, and uppercase names sort before
    // lowercase ones.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(location.path()))
        made.push_back(entry.path().filename().string());
    std::ranges::sort(made);
    EXPECT_EQ(made, (std::vector<std::string>{"My Cool Ext", "Tab\tName", "a"}));
    // Where "../x" and "/abs" would have landed if they had been joined to the location unchecked:
    // joining an absolute path with operator/ drops the left side.
    EXPECT_FALSE(fs::exists(location.path().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(fs::path("/abs")));
}

TEST_F(ExtensionRegistryTemplates, SplitsTheTemplateIntoADevelopmentAndARunnableCopy) {
    auto result = install("single", "My Cool Ext", "Demo");
    ASSERT_TRUE(result) << result.error().debugDescription();
    const auto development = location.path() / "My Cool Ext";
    const auto runnable = extensions() / "my-cool-ext";
    // The index.js file is missing here because a command's script belongs to the runnable copy.
    // Sources, hidden files and helper.js are kept, and the types folder is added by the install.
    EXPECT_EQ(listing(development),
              (std::vector<std::string>{".eslintrc", "assets", "assets/icon.png", "helper.js", "package.json", "src",
                                        "src/index.ts", "types", "types/kolvane-commands",
                                        "types/kolvane-commands/index.d.ts", "types/kolvane-commands/package.json"}));
    // The development copy's own copy of the API's declarations, which its
    // package.json points at relatively: moving the build breaks nothing.
    EXPECT_EQ(test::readFile(development / "types" / "kolvane-commands" / "index.d.ts"), "// types");
    // Only what is needed to run: the command's script, the assets and the manifest. The assets
    // are the one folder that both copies share.
    EXPECT_EQ(listing(runnable), (std::vector<std::string>{"assets", "assets/icon.png", "index.js", "package.json"}));

    const auto text = test::readFile(development / "package.json");
    EXPECT_EQ(text.find("__kol__"), std::string::npos);
    // The order of keys is read from the raw text, since nlohmann::json sorts the keys of an
    // object when it parses and the order in the file would be lost.
    EXPECT_LT(text.find("\"name\""), text.find("\"title\""));
    EXPECT_LT(text.find("\"commands\""), text.find("\"devDependencies\""));
    const auto written = nlohmann::json::parse(text);
    EXPECT_EQ(written["name"], "my-cool-ext");
    EXPECT_EQ(written["title"], "My Cool Ext");
    EXPECT_EQ(written["description"], "Demo");
    EXPECT_EQ(written["license"], "MIT");
    EXPECT_EQ(written["commands"][0]["name"], "index");
    // With a single command, the command takes over the title and description given to the
    // install: "Index" becomes "My Cool Ext" and "Old" becomes "Demo". Its name stays, because the
    // script is found by it.
    EXPECT_EQ(written["commands"][0]["title"], "My Cool Ext");
    EXPECT_EQ(written["commands"][0]["description"], "Demo");
    EXPECT_EQ(written["devDependencies"]["esbuild"], "1");
    EXPECT_EQ(written["devDependencies"]["@types/kolvane-commands"], "file:types/kolvane-commands");

    // The runnable manifest drops the development dependencies but has the new texts, and the
    // storage is handed that same reduced manifest.
    const auto installed = nlohmann::json::parse(test::readFile(runnable / "package.json"));
    EXPECT_FALSE(installed.contains("devDependencies"));
    EXPECT_EQ(installed["commands"][0]["title"], "My Cool Ext");
    ASSERT_TRUE(storage->lastInstalled());
    EXPECT_FALSE(storage->lastInstalled()->devDependencies);
    EXPECT_EQ(storage->lastInstalled()->name, "my-cool-ext");
}

TEST_F(ExtensionRegistryTemplates, SeveralCommandsKeepTheirTextsAndExistingFoldersAreReplaced) {
    // Files planted in both target folders before the install. The exact listings below fail if a
    // folder is merged with its old content instead of replaced.
    test::writeFile(location.path() / "Two" / "stale.txt", "old");
    test::writeFile(extensions() / "two" / "stale.js", "old");
    auto result = install("double", "Two", "Demo");
    ASSERT_TRUE(result) << result.error().debugDescription();
    EXPECT_EQ(listing(location.path() / "Two"),
              (std::vector<std::string>{"package.json", "types", "types/kolvane-commands",
                                        "types/kolvane-commands/index.d.ts", "types/kolvane-commands/package.json"}));
    EXPECT_EQ(listing(extensions() / "two"), (std::vector<std::string>{"a.js", "b.js", "package.json"}));
    const auto written = nlohmann::json::parse(test::readFile(extensions() / "two" / "package.json"));
    // Not "Two" and "Demo": with more than one command, the texts of the install stay off the
    // commands.
    EXPECT_EQ(written["commands"][0]["title"], "A");
    EXPECT_EQ(written["commands"][1]["description"], "Second");
}

TEST_F(ExtensionRegistryTemplates, FailuresLeaveTheOldRunnableCopyAndAreReportedAfterTheNotification) {
    ASSERT_TRUE(install("double", "Kept"));
    // The second install uses the same name but another template, so a swapped folder would show
    // index.js. Finding a.js and b.js means that the first copy is still in place.
    storage->refusing = {"installExtension"};
    auto refused = install("single", "Kept");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), "Could not install template: single");
    EXPECT_EQ(listing(extensions() / "kept"), (std::vector<std::string>{"a.js", "b.js", "package.json"}));
    // One accepted and one refused install leave two events in total, so the refused one is
    // recorded as well.
    EXPECT_EQ(events.events.size(), 2u);

    // The storage still refuses installs here, yet the error speaks of the API, so the missing
    // folder is what ends this install.
    fs::remove_all(bundle.path() / "api");
    auto noAPI = install("single", "Other");
    ASSERT_FALSE(noAPI);
    EXPECT_NE(noAPI.error().debugDescription().find("The TypeScript API wasn't found"), std::string::npos);
}

// Runs on the bundle staged with the test program. It covers whatever templates that bundle holds,
// and names "list" explicitly so that an empty listing cannot pass.
TEST(ExtensionRegistryShippedTemplates, EveryShippedTemplateInstalls) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    auto registry = ExtensionRegistry::make(storage);
    auto templates = registry->templates();
    ASSERT_TRUE(templates);
    EXPECT_NE(std::ranges::find(*templates, "list"), templates->end());
    test::TemporaryDirectory location;
    for (const auto& identifier : *templates) {
        SCOPED_TRACE(identifier);
        test::Outcome<ExtensionPackage> outcome;
        test::RegistryEvents events(registry);
        registry->installTemplate(identifier, "Shipped " + identifier, "Demo", URL::fileURL(location.path(), true),
                                  events.completion(outcome));
        ASSERT_TRUE(test::waitForOutcome(outcome));
        ASSERT_TRUE(*outcome.result) << outcome.result->error().debugDescription();
        // Looks in the runnable folder, so every shipped template has to provide a script named
        // index.js.
        EXPECT_TRUE(fs::exists(outcome.result->value().url.filePath() / "index.js"));
    }
}

// Each whitespace character or slash becomes one dash and runs are not collapsed, so two spaces
// give "--". The no-break space U+00A0 counts as whitespace, and lowercasing reaches beyond ASCII.
// A newline is converted here although an install refuses it, so that check is separate from this
// function.
TEST(ExtensionRegistryPackageName, ReplacesWhitespaceAndSlashesAndLowercases) {
    struct Case {
        std::string name;
        std::string sanitized;
    };
    const Case cases[] = {
        {"My Cool Ext", "my-cool-ext"}, {"a/b", "a-b"},           {"Tab\tand\nline", "tab-and-line"},
        {"NO\u00A0BREAK", "no-break"},  {"ÉTÉ Fête", "été-fête"}, {"two  spaces", "two--spaces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtensionRegistry::sanitizedPackageName(c.name), c.sanitized);
    }
}

} // namespace
} // namespace kolvane
