// The catalogue commands of `kolvane` as real processes sharing one catalogue
// file: new, install, list, prefs, run of an installed extension, uninstall.
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Taken from a macro set at build time, so the fixtures are read from the source tree.
const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";

// Joins both streams, so that a failed assertion shows everything the process said and the
// password search in the first test covers standard error too.
std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

// Lies under testHome(), not under a folder the test itself makes, so the checks below look for
// one extension by name and don't expect the folder to be otherwise empty.
fs::path extensionsFolder() {
    return testHome() / ".config" / "kolvane" / "extensions";
}

// The folder zipped as "<root>/...", with its package.json changed by `edit`.
void zipFolder(const fs::path& folder, const std::string& root, const fs::path& archive,
               const std::function<void(nlohmann::json&)>& edit = {}) {
    // The edit is made on a copy, because `folder` may be a fixture in the source tree or an
    // installed extension, and neither may change.
    TemporaryDirectory copy;
    fs::copy(folder, copy.path(), fs::copy_options::recursive);
    if (edit) {
        // package.json must already hold valid JSON, since parse throws otherwise. `edit` gets the
        // whole document by reference and may add keys or replace it outright. Without an `edit`
        // the file goes into the archive as it is.
        auto manifest = nlohmann::json::parse(readFile(copy.path() / "package.json"));
        edit(manifest);
        writeFile(copy.path() / "package.json", manifest.dump(2));
    }
    ZipWriter zip;
    // `root` is only the top folder inside the archive and need not match the extension's name:
    // one test zips with the root "ping" and expects the installed folder "ping-and-log".
    zip.folder(root + "/");
    zip.addTree(copy.path(), root + "/");
    zip.write(archive);
}

// `id` is the full id with its suffix, such as "my-list__dev", not the short name the commands
// accept. The line is returned as a copy; nullopt means the extension isn't listed, which the
// uninstall check relies on.
std::optional<ValueMap> extensionLine(const LauncherResult& listing, const std::string& id) {
    for (const auto& line : listing.linesOf("extension"))
        if (line.at("id") == Value(id)) return line;
    return std::nullopt;
}

// `list` must hold a list of maps that each have a name, as nothing is checked before it is
// dereferenced. The result points to an entry's map, so keep the listing alive while using it;
// null means no such preference.
const ValueMap* preferenceNamed(const Value& list, const std::string& name) {
    for (const auto& entry : *list.asList())
        if (entry.asMap()->at("name") == Value(name)) return entry.asMap();
    return nullptr;
}

TEST(CatalogueE2E, StartsFromATemplateThenInstallsConfiguresRunsAndUninstalls) {
    TemporaryDirectory work;
    auto created = runLauncher({"new", "list", "My List", "--location", work.path().string(), "--json"});
    ASSERT_EQ(created.termination.status, 0) << allText(created);
    // Asserted, not just expected, because the next lines index into `lines`.
    ASSERT_EQ(created.lines.size(), 1u) << created.termination.output;
    EXPECT_EQ(created.lines[0].at("type"), Value("created"));
    // The title "My List" gives the name "my-list" and the id "my-list__dev", while the
    // development folder keeps the title as typed.
    EXPECT_EQ(created.lines[0].at("id"), Value("my-list__dev"));
    EXPECT_EQ(created.lines[0].at("developmentFolder"), Value((work.path() / "My List").string()));
    EXPECT_TRUE(fs::exists(work.path() / "My List" / "package.json"));

    // A second `new` at the same place is refused unless told to replace it.
    auto again = runLauncher({"new", "list", "My List", "--location", work.path().string()});
    // Status 1 is for a request that was understood but refused. The unknown names and the missing
    // required preference further down give 2.
    EXPECT_EQ(again.termination.status, 1);
    EXPECT_NE(again.termination.errors.find("already exists and is not empty"), std::string::npos);

    const auto archive = work.path() / "my-list.zip";
    // Zips the copy in the extensions folder, which `new` must already have put there, as nothing
    // has been installed yet. The install below therefore replaces an existing folder of the same
    // name.
    zipFolder(extensionsFolder() / "my-list", "my-list", archive, [](nlohmann::json& manifest) {
        // Replaces the template's list, if it has one. The order matters: the output of `prefs`
        // and the error for an unknown name are both expected to give apiKey before region.
        manifest["preferences"] = nlohmann::json::array({
            {{"name", "apiKey"}, {"type", "password"}, {"required", false}, {"title", "Key"}, {"description", ""}},
            {{"name", "region"}, {"type", "textfield"}, {"required", false}, {"title", "Region"}, {"description", ""}},
        });
    });
    auto installed = runLauncher({"install", archive.string(), "--json"});
    ASSERT_EQ(installed.termination.status, 0) << allText(installed);
    // Compares the whole map, so an extra key in the line fails as well as a wrong value.
    EXPECT_EQ(installed.lines.at(0), (ValueMap{{"type", "installed"},
                                               {"id", "my-list__dev"},
                                               {"name", "my-list"},
                                               {"folder", (extensionsFolder() / "my-list").string()}}));

    const std::string secret = "s3cret-Value";
    // "apiKey=-" takes its value from standard input, given here as the second argument, so the
    // password never appears among the process's arguments. "region=eu" carries its value
    // directly.
    auto saved = runLauncher({"prefs", "my-list", "region=eu", "apiKey=-", "--json"}, secret + "\n");
    ASSERT_EQ(saved.termination.status, 0) << allText(saved);
    EXPECT_EQ(saved.lines.at(0).at("type"), Value("saved"));

    auto listing = runLauncher({"list", "--json"});
    ASSERT_EQ(listing.termination.status, 0) << allText(listing);
    auto extension = extensionLine(listing, "my-list__dev");
    ASSERT_TRUE(extension) << listing.termination.output;
    EXPECT_EQ(extension->at("title"), Value("My List"));
    const auto& commands = *extension->at("commands").asList();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].asMap()->at("id"), Value("my-list.index__dev"));
    const auto* apiKey = preferenceNamed(extension->at("preferences"), "apiKey");
    ASSERT_TRUE(apiKey);
    // A password is reported only as set, with no "value" key at all, both here and in the output
    // of `prefs` below. A text field such as region does show its value.
    EXPECT_EQ(apiKey->at("set"), Value(true));
    EXPECT_FALSE(apiKey->contains("value"));

    auto shown = runLauncher({"prefs", "my-list", "--json"});
    ASSERT_EQ(shown.termination.status, 0) << allText(shown);
    ASSERT_EQ(shown.lines.size(), 2u) << shown.termination.output;
    EXPECT_EQ(shown.lines[0].at("name"), Value("apiKey"));
    EXPECT_FALSE(shown.lines[0].contains("value"));
    EXPECT_EQ(shown.lines[1].at("value"), Value("eu"));

    auto unknown = runLauncher({"prefs", "my-list", "colour=red"});
    EXPECT_EQ(unknown.termination.status, 2);
    EXPECT_NE(unknown.termination.errors.find("no preference 'colour' in 'my-list'; its preferences: apiKey, region"),
              std::string::npos)
        << unknown.termination.errors;

    auto run = runLauncher({"run", "my-list", "--json", "--timeout", "30"});
    ASSERT_EQ(run.termination.status, 0) << allText(run);
    EXPECT_FALSE(run.linesOf("render").empty()) << run.termination.output;

    // Has to come after the last of these runs. Both streams are searched, so a password echoed in
    // an error message would fail too.
    for (const auto* result : {&created, &installed, &saved, &listing, &shown, &run})
        EXPECT_EQ(allText(*result).find(secret), std::string::npos) << "the password was printed";

    auto removed = runLauncher({"uninstall", "my-list", "--json"});
    ASSERT_EQ(removed.termination.status, 0) << allText(removed);
    EXPECT_EQ(removed.lines.at(0), (ValueMap{{"type", "uninstalled"}, {"id", "my-list__dev"}}));
    // A new process lists the catalogue, so this checks what was stored and not just what
    // `uninstall` reported.
    EXPECT_FALSE(extensionLine(runLauncher({"list", "--json"}), "my-list__dev"));
    EXPECT_FALSE(fs::exists(extensionsFolder() / "my-list"));
    EXPECT_TRUE(fs::exists(work.path() / "My List" / "package.json")) << "the development copy is the user's";

    auto gone = runLauncher({"uninstall", "my-list"});
    EXPECT_EQ(gone.termination.status, 2);
    EXPECT_NE(gone.termination.errors.find("no installed extension 'my-list'"), std::string::npos);
}

TEST(CatalogueE2E, AnInstalledCommandRunsWithItsStoredPreferences) {
    TemporaryDirectory work;
    const auto archive = work.path() / "ping.zip";
    zipFolder(kFixtures / "ping-and-log", "ping", archive);
    auto installed = runLauncher({"install", archive.string()});
    ASSERT_EQ(installed.termination.status, 0) << allText(installed);

    // Must run before the token is stored: it shows that a missing required preference stops the
    // run with status 2.
    auto missing = runLauncher({"run", "ping-and-log.main", "--json"});
    EXPECT_EQ(missing.termination.status, 2);
    EXPECT_NE(missing.termination.errors.find("preference 'token' is required"), std::string::npos)
        << missing.termination.errors;

    ASSERT_EQ(runLauncher({"prefs", "ping-and-log.main", "token=-"}, "hunter2\n").termination.status, 0);
    auto run = runLauncher({"run", "ping-and-log.main", "--json"});
    ASSERT_EQ(run.termination.status, 0) << allText(run);
    ASSERT_EQ(run.linesOf("log").size(), 2u) << run.termination.output;
    // "hunter2" has 7 characters without the newline that ended the input, and the message ends in
    // 7.
    EXPECT_EQ(run.linesOf("log")[1].at("message"), Value("hi – token of – 7"));

    // --pref wins for one run and stores nothing.
    auto once = runLauncher({"run", "ping-and-log", "--command", "main", "--json", "--pref", "greeting=yo"});
    // The extension's name with "--command main" reaches the same command as "ping-and-log.main".
    // Only the greeting changes, from "hi" to "yo"; the token still comes from the store.
    ASSERT_EQ(once.termination.status, 0) << allText(once);
    EXPECT_EQ(once.linesOf("log").at(1).at("message"), Value("yo – token of – 7"));
    auto after = runLauncher({"run", "ping-and-log.main", "--json"});
    EXPECT_EQ(after.linesOf("log").at(1).at("message"), Value("hi – token of – 7"));

    // Uninstalling one of two commands keeps the extension; the last takes it along.
    ASSERT_EQ(runLauncher({"uninstall", "ping-and-log.other"}).termination.status, 0);
    EXPECT_TRUE(fs::exists(extensionsFolder() / "ping-and-log"));
    ASSERT_EQ(runLauncher({"uninstall", "ping-and-log.main"}).termination.status, 0);
    EXPECT_FALSE(fs::exists(extensionsFolder() / "ping-and-log"));
}

TEST(CatalogueE2E, TwentyProcessesSettingPreferencesAtOnceLoseNoValue) {
    // Sets the number of preferences, processes and expected values together, so that each process
    // has a preference of its own.
    constexpr int kProcesses = 20;
    TemporaryDirectory work;
    const auto archive = work.path() / "parallel.zip";
    writeFile(work.path() / "parallel" / "index.js", "");
    // Only there so that zipFolder has something to parse; the edit below replaces the whole
    // manifest.
    writeFile(work.path() / "parallel" / "package.json", "{}");
    zipFolder(work.path() / "parallel", "parallel", archive, [&](nlohmann::json& manifest) {
        manifest = {{"name", "parallel-prefs"}, {"title", "Parallel"}, {"description", ""}, {"icon", "icon.png"}};
        manifest["commands"] =
            nlohmann::json::array({{{"name", "index"}, {"title", "Index"}, {"description", ""}, {"mode", "no-view"}}});
        manifest["preferences"] = nlohmann::json::array();
        for (int index = 0; index < kProcesses; ++index)
            manifest["preferences"].push_back({{"name", "p" + std::to_string(index)},
                                               {"type", "textfield"},
                                               {"required", false},
                                               {"title", "P"},
                                               {"description", ""}});
    });
    ASSERT_EQ(runLauncher({"install", archive.string()}).termination.status, 0);

    // All processes are started before the first is waited for. Waiting inside the starting loop
    // would run them one after another and test nothing about sharing.
    std::vector<pid_t> children;
    for (int index = 0; index < kProcesses; ++index) {
        Process::Configuration configuration;
        configuration.executablePath = launcherExecutable().string();
        // Process 3 sets "p3=value 3" and touches no other name. A value could thus only get lost
        // if one process wrote back an older state of the others' preferences.
        configuration.arguments = {"prefs", "parallel-prefs",
                                   "p" + std::to_string(index) + "=value " + std::to_string(index)};
        configuration.standardInput = Process::Stream::nullDevice;
        configuration.standardOutput = Process::Stream::nullDevice;
        configuration.standardError = Process::Stream::nullDevice;
        auto started = Process::start(configuration);
        ASSERT_TRUE(started);
        children.push_back(*started);
    }
    for (pid_t child : children) {
        auto termination = Process::wait(child);
        ASSERT_TRUE(termination);
        EXPECT_TRUE(termination->succeeded()) << termination->status;
    }
    auto shown = runLauncher({"prefs", "parallel-prefs", "--json"});
    ASSERT_EQ(shown.lines.size(), std::size_t(kProcesses)) << allText(shown);
    for (int index = 0; index < kProcesses; ++index)
        EXPECT_EQ(shown.lines[index].at("value"), Value("value " + std::to_string(index))) << index;
}

TEST(CatalogueE2E, AnInstallKilledHalfwayLeavesTheCatalogueReadableAndAnInstallationWhole) {
    TemporaryDirectory work;
    const auto source = work.path() / "source";
    writeFile(source / "package.json", readFile(kFixtures / "ping-and-log" / "package.json"));
    writeFile(source / "main.js", "// v1");
    writeFile(source / "other.js", "");
    // v1.zip must be written before main.js is overwritten below. It holds "// v1" and no assets
    // folder, which is how the two versions are told apart later.
    zipFolder(source, "killed", work.path() / "v1.zip");
    // A bigger second version, so that a kill can land in the middle of it.
    writeFile(source / "main.js", "// v2");
    // Adds 200 files of 20,000 bytes, 4,000,000 in all. The loop below checks for the same 200.
    for (int index = 0; index < 200; ++index)
        writeFile(source / "assets" / ("file" + std::to_string(index)), std::string(20'000, 'x'));
    zipFolder(source, "killed", work.path() / "v2.zip");

    ASSERT_EQ(runLauncher({"install", (work.path() / "v1.zip").string()}).termination.status, 0);
    const auto installed = extensionsFolder() / "ping-and-log";
    // The delay grows from 0 ms in attempt 0 to 105 ms in attempt 7. State carries over between
    // attempts: once v2 is in place, later kills hit a reinstall of v2 over itself.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        Process::Configuration configuration;
        configuration.executablePath = launcherExecutable().string();
        configuration.arguments = {"install", (work.path() / "v2.zip").string()};
        configuration.standardInput = Process::Stream::nullDevice;
        configuration.standardOutput = Process::Stream::nullDevice;
        configuration.standardError = Process::Stream::nullDevice;
        auto started = Process::start(configuration);
        ASSERT_TRUE(started);
        // Where the kill lands varies; whatever it hits must leave a whole installation.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 15));
        ::kill(*started, SIGKILL);
        // Makes sure the process is gone before the catalogue is listed. Its status is not
        // checked, because the install may have finished before the kill.
        ASSERT_TRUE(Process::wait(*started));

        auto listing = runLauncher({"list", "--json"});
        ASSERT_EQ(listing.termination.status, 0) << allText(listing);
        EXPECT_TRUE(extensionLine(listing, "ping-and-log__dev"));
        const auto script = readFile(installed / "main.js");
        // Either version will do, but a missing, empty or half-written script will not.
        ASSERT_TRUE(script == "// v1" || script == "// v2") << script;
        EXPECT_TRUE(fs::exists(installed / "package.json"));
        // Only v2 has an assets folder, and directory_iterator throws on a folder that doesn't
        // exist. A count below 200 would mean a partly copied version had been put in place.
        if (script == "// v2") {
            EXPECT_EQ(std::distance(fs::directory_iterator(installed / "assets"), {}), 200);
        }
    }
    // This install runs to its end and must clear the staged copies the killed ones may have left,
    // so the check for them comes after it.
    ASSERT_EQ(runLauncher({"install", (work.path() / "v2.zip").string()}).termination.status, 0);
    for (const auto& entry : fs::directory_iterator(extensionsFolder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".ping-and-log.new-")) << entry.path();
}

} // namespace
} // namespace kolvane::test
