/*
 * Runs catalogue commands from their argument list to their effect on a real SQLite storage in a
 * temporary folder. Each test goes through run(), which parses the arguments and hands the command
 * to CatalogueSession::run with an environment whose output and password input are callbacks into
 * the fixture. The tests then compare the exit status, the collected lines and, through
 * storedValue(), what the storage holds.
 */
#include "launcher/CatalogueSession.hpp"
#include "launcher/CommandLine.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

// "unit" is declared twice, by the extension with the default "metric" and by the command "today"
// without one, so a test can tell which of the two a value went to. "token" exists on the
// extension alone.
ExtensionManifest weather() {
    auto manifest = ExtensionManifest::fromJSON(R"({"name": "weather", "title": "Weather", "description": "",
        "icon": "icon.png",
        "preferences": [{"name": "token", "type": "password", "required": true, "title": "T", "description": ""},
                        {"name": "unit", "type": "textfield", "required": false, "title": "U", "description": "",
                         "default": "metric"}],
        "commands": [{"name": "today", "title": "Today", "description": "", "mode": "view",
                      "preferences": [{"name": "unit", "type": "textfield", "required": false, "title": "U",
                                       "description": ""}]}]})");
    EXPECT_TRUE(manifest);
    return *manifest;
}

class CatalogueSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = SQLiteExtensionsStorage::open(folder.path() / "catalogue.sqlite3");
        ASSERT_TRUE(opened);
        environment.storage = *opened;
        environment.registry = ExtensionRegistry::make(*opened);
        // The callbacks capture the fixture itself, so they write to the vectors below and read
        // the current value of secret at the time of the call.
        environment.printLine = [this](const std::string& line) { lines.push_back(line); };
        environment.printError = [this](const std::string& line) { errors.push_back(line); };
        environment.readSecret = [this](const std::string& prompt) {
            prompts.push_back(prompt);
            return secret;
        };
        environment.currentFolder = folder.path();
        // Installed without installation details, the extension gets the id weather__dev.
        ASSERT_TRUE(environment.storage->installExtension(weather(), std::nullopt));
    }

    // Output of an earlier run is dropped first, so lines and errors describe the latest run.
    // prompts is not cleared and keeps growing through a test.
    int run(std::vector<std::string> arguments) {
        lines.clear();
        errors.clear();
        auto parsed = CommandLine::parse(arguments);
        EXPECT_TRUE(parsed);
        return CatalogueSession::run(std::get<CatalogueCommand>(*parsed), environment);
    }

    // Reads the value back from storage rather than from the session. The result is nullopt both
    // when no value was saved and when the name is not declared at that level; a manifest default
    // does not count as a value.
    std::optional<std::string> storedValue(bool ofCommand, const std::string& name) {
        auto details = environment.storage->fetchExtension(ExtensionId("weather", std::nullopt));
        const auto& list = ofCommand ? (*details)->commands.front().preferences : (*details)->preferences;
        for (const auto& preference : *list)
            if (preference.name == name) return preference.value;
        return std::nullopt;
    }

    // Declared before environment, so it is destroyed after it and the storage is let go first.
    test::TemporaryDirectory folder;
    CatalogueSession::Environment environment;
    std::vector<std::string> lines, errors, prompts;
    std::optional<std::string> secret = "hunter2";
};

TEST_F(CatalogueSessionTest, SetsEachValueWhereItIsDeclaredAndReadsPasswordsFromInput) {
    // "token=-" asks for the value through readSecret instead of taking "-" as the value;
    // "unit=imperial" is stored as given.
    ASSERT_EQ(run({"prefs", "weather.today", "token=-", "unit=imperial"}), 0) << errors.front();
    EXPECT_EQ(prompts, std::vector<std::string>{"Value of weather.today preference 'token': "});
    EXPECT_EQ(lines, std::vector<std::string>{"saved token unit"});
    EXPECT_EQ(storedValue(false, "token"), "hunter2");
    EXPECT_EQ(storedValue(true, "unit"), "imperial") << "the command's own preference wins";
    // The extension's own "unit" stays unset, and its default "metric" does not show up here.
    EXPECT_EQ(storedValue(false, "unit"), std::nullopt);

    // Without a command in the target, the same name now means the extension's preference.
    ASSERT_EQ(run({"prefs", "weather", "unit=kelvin"}), 0);
    EXPECT_EQ(storedValue(false, "unit"), "kelvin");

    ASSERT_EQ(run({"prefs", "weather.today"}), 0);
    // "unit" appears once, with the command's value: "kelvin" on the extension is hidden by
    // "imperial". The password is reported as set, without its value.
    EXPECT_EQ(lines, (std::vector<std::string>{"unit (textfield): imperial", "token (password, required): set"}));
    ASSERT_EQ(run({"list"}), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("preference token (password, required): set"), std::string::npos) << lines[0];
}

TEST_F(CatalogueSessionTest, RefusesWhatIsNotInstalledOrDeclared) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    // Names that match nothing end with status 2, the usage status; a package that cannot be
    // installed ends with 1.
    const Case cases[] = {
        {{"prefs", "clock"}, 2, "kolvane: no installed extension 'clock' (see kolvane list)"},
        {{"prefs", "weather.week"}, 2, "kolvane: no command 'week' in extension 'weather'; its commands: today"},
        {{"prefs", "weather", "colour=red"},
         2,
         "kolvane: no preference 'colour' in 'weather'; its preferences: token, unit"},
        {{"uninstall", "clock.now"}, 2, "kolvane: no installed extension 'clock' (see kolvane list)"},
        {{"install", "archive.tar"}, 1, "kolvane: Package must be a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(lines.empty());
    }
    // An empty optional from readSecret means that no input came. The command must then fail and
    // leave the token unset.
    secret.reset();
    EXPECT_EQ(run({"prefs", "weather", "token=-"}), 2);
    EXPECT_EQ(errors, std::vector<std::string>{"kolvane: no value for 'token' on standard input"});
    EXPECT_EQ(storedValue(false, "token"), std::nullopt);
}

TEST_F(CatalogueSessionTest, NamesAnExtensionByItsIdentityWhenSeveralShareTheName) {
    // The same manifest installed again with an identity of its own becomes weather__UUID-2 beside
    // weather__dev, so plain "weather" is ambiguous.
    ExtensionInstallation installation{URL::fileURL("/a.zip"), "UUID-2", "someone", {}, {}};
    ASSERT_TRUE(environment.storage->installExtension(weather(), installation));
    EXPECT_EQ(run({"prefs", "weather", "--json"}), 2);
    // With --json the error is a JSON object sent through printLine, which is why it is found in
    // lines.
    EXPECT_EQ(lines, std::vector<std::string>{
                         R"({"type":"error","message":"'weather' names several installed extensions (weather__dev, )"
                         R"(weather__UUID-2): give one of these"})"});
    // The full id is accepted wherever the name would be ambiguous.
    EXPECT_EQ(run({"prefs", "weather__UUID-2", "unit=x"}), 0);
    EXPECT_EQ(run({"uninstall", "weather__UUID-2", "--json"}), 0);
    EXPECT_EQ(lines, std::vector<std::string>{R"({"type":"uninstalled","id":"weather__UUID-2"})"});
}

} // namespace
} // namespace kolvane::launcher
