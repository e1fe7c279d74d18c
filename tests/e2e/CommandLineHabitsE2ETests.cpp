// `kolvane` as a command-line tool, through the real program: help for each
// command, errors that say only what is wrong, quiet catalogue commands, text
// that cannot drive the terminal, and nothing replaced without being asked.
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";

// Joins both streams, for checks that hold wherever a text was printed and for failure messages
// that show everything.
std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A zip of one extension folder "<name>/" with this package.json and an empty script per command.
fs::path extensionArchive(const fs::path& folder, const std::string& name, const std::string& manifest,
                          const std::vector<std::string>& commands) {
    // `commands` should name the commands of the manifest, since a command's script is looked up
    // as <command>.js beside package.json. The folder entry, the archive and the extension share
    // one name.
    ZipWriter zip;
    zip.folder(name + "/");
    zip.file(name + "/package.json", manifest);
    for (const auto& command : commands)
        zip.file(name + "/" + command + ".js", "exports.default = function () {};\n");
    const auto archive = folder / (name + ".zip");
    zip.write(archive);
    return archive;
}

TEST(CommandLineHabitsE2E, EveryCommandHasItsOwnHelp) {
    const std::string commands[] = {"run", "install", "list", "uninstall", "templates", "new", "build", "prefs"};
    std::vector<std::string> texts;
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        auto help = runLauncher({command, "--help"});
        EXPECT_EQ(help.termination.status, 0) << allText(help);
        // The space after the name makes sure that the whole command name was printed, not just
        // the start of a longer one.
        EXPECT_TRUE(help.termination.output.starts_with("usage: kolvane " + command + " ")) << help.termination.output;
        EXPECT_TRUE(contains(help.termination.output, "\nexample:\n  kolvane ")) << help.termination.output;
        EXPECT_TRUE(contains(help.termination.output, "--json ")) << help.termination.output;
        EXPECT_EQ(help.termination.errors, "");
        // Both ways of asking must print exactly the same text.
        EXPECT_EQ(runLauncher({"help", command}).termination.output, help.termination.output);
        texts.push_back(help.termination.output);
    }
    // `unique` finds only neighbouring duplicates, so the texts are sorted first. It returns the
    // range of leftovers, which is empty when all texts differ.
    std::ranges::sort(texts);
    EXPECT_EQ(std::ranges::unique(texts).begin(), texts.end()) << "two commands share one help";

    // Help is also given after other arguments, and the path before it need not name an extension.
    auto run = runLauncher({"run", "somewhere", "-h"});
    EXPECT_TRUE(contains(run.termination.output, "  --timeout <seconds>      stop after this long with status 124"))
        << run.termination.output;
    auto global = runLauncher({"--help"});
    EXPECT_EQ(global.termination.status, 0);
    EXPECT_TRUE(contains(global.termination.output, "       kolvane run <installed extension>[.<command>] "))
        << global.termination.output;
    EXPECT_TRUE(contains(global.termination.output, "kolvane <command> --help")) << global.termination.output;
}

TEST(CommandLineHabitsE2E, OnlyUsageErrorsPrintTheUsage) {
    TemporaryDirectory work;
    // The manifest is copied without its main.js, so the package can be read but its command has
    // no script.
    writeFile(work.path() / "no-script" / "package.json", readFile(kFixtures / "ping-and-log" / "package.json"));
    // This manifest has no "title", so reading it has to fail.
    writeFile(work.path() / "no-title" / "package.json",
              R"({"name": "no-title", "description": "", "icon": "i.png", "commands": []})");
    // `message` is only the start of the expected error, so a case can stop before a path or a
    // detail that varies. `usage` says whether the usage text must follow.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        bool usage;
    };
    // The case without a script still passes a token: it is a required preference, and leaving it
    // out could bring a different error first.
    const Case cases[] = {
        {{"run", (kFixtures / "ping-and-log").string(), "--timeout"},
         "kolvane: option '--timeout' needs a value\n",
         true},
        {{"new", "list"}, "kolvane: missing template or name\n", true},
        {{"run", (work.path() / "no-script").string(), "--pref", "token=x"},
         "kolvane: the command 'main' has no script: '" + (work.path() / "no-script" / "main.js").string() +
             "' is missing\n",
         false},
        {{"run", (work.path() / "no-title").string()}, "kolvane: could not read '", false},
        {{"run", (kFixtures / "ping-and-log").string(), "--pref", "colour=red"},
         "kolvane: no preference 'colour' in command 'main'; its preferences: token, greeting\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        auto result = runLauncher(c.arguments);
        // Both kinds of error end with status 2 and leave standard output empty; only the text on
        // standard error tells them apart.
        EXPECT_EQ(result.termination.status, 2);
        EXPECT_EQ(result.termination.output, "");
        EXPECT_TRUE(result.termination.errors.starts_with(c.message)) << result.termination.errors;
        EXPECT_EQ(contains(result.termination.errors, "usage: kolvane"), c.usage) << result.termination.errors;
        if (c.usage) {
            // Only the usage of the command at hand.
            EXPECT_EQ(contains(result.termination.errors, "kolvane prefs"), c.arguments[0] == "prefs");
        } else {
            // Every case without usage is a `run`, so its footer is written out here. A case for
            // another command would need its own footer.
            EXPECT_TRUE(result.termination.errors.ends_with("\nSee 'kolvane run --help'.\n"))
                << result.termination.errors;
        }
    }
}

TEST(CommandLineHabitsE2E, ARequiredPreferenceMayNotBeEmpty) {
    const auto folder = (kFixtures / "ping-and-log").string();
    // "token=" gives a value, but an empty one. That must be refused just as a missing token is,
    // with advice on how to give it.
    auto empty = runLauncher({"run", folder, "--pref", "token="});
    EXPECT_EQ(empty.termination.status, 2);
    EXPECT_TRUE(empty.termination.errors.starts_with(
        "kolvane: preference 'token' is required and must not be empty: give it with --pref token=<value>\n"))
        << empty.termination.errors;
    // An empty value of one with a default counts as none: the default applies.
    auto defaulted = runLauncher({"run", folder, "--json", "--pref", "token=t", "--pref", "greeting="});
    // The token is valid here, so only the empty greeting could have made this run fail.
    ASSERT_EQ(defaulted.termination.status, 0) << allText(defaulted);

    TemporaryDirectory work;
    // The installed copy serves the `prefs` checks, which work on stored values; `run` above read
    // the fixture folder directly.
    const auto archive = extensionArchive(work.path(), "ping-and-log",
                                          readFile(kFixtures / "ping-and-log/package.json"), {"main", "other"});
    ASSERT_EQ(runLauncher({"install", archive.string()}).termination.status, 0);
    // Refused where it is given, as `run --pref` does, with nothing of the call
    // stored: also not the other values, nor an empty line read for a password.
    struct Given {
        std::vector<std::string> arguments;
        // Goes to standard input. In the last case "token=-" asks for the value to be read from
        // there, and the single line break supplies an empty one.
        std::string input;
    };
    // The good greeting stands both before and after the bad token, and the target is once the
    // extension and once its command "main". A loop that stored values as it read them would be
    // caught by the first case.
    const Given refusedValues[] = {{{"prefs", "ping-and-log", "greeting=hello", "token="}, ""},
                                   {{"prefs", "ping-and-log.main", "token=", "greeting=hello"}, ""},
                                   {{"prefs", "ping-and-log", "greeting=hello", "token=-"}, "\n"}};
    for (const auto& given : refusedValues) {
        SCOPED_TRACE(testing::PrintToString(given.arguments));
        auto refused = runLauncher(given.arguments, given.input);
        EXPECT_EQ(refused.termination.status, 2) << allText(refused);
        // Compared at the end, because other text may come before the error when the value is read
        // from input.
        EXPECT_TRUE(refused.termination.errors.ends_with(
            "kolvane: preference 'token' is required and must not be empty: give it a value with token=<value>\n"))
            << refused.termination.errors;
        // Read back by a separate process, so this shows what was really stored. The greeting must
        // be unset too, although its own value was fine.
        auto stored = runLauncher({"prefs", "ping-and-log", "--json"});
        for (const auto& preference : stored.linesOf("preference"))
            EXPECT_EQ(preference.at("set"), Value(false)) << stored.termination.output;
    }
    // An empty value of one with a default is no value: the default applies.
    ASSERT_EQ(runLauncher({"prefs", "ping-and-log", "greeting="}).termination.status, 0);
    // The token was never stored, so the run must stop and point to `prefs`, not to `--pref` as it
    // did for the folder.
    auto installed = runLauncher({"run", "ping-and-log"});
    EXPECT_EQ(installed.termination.status, 2);
    EXPECT_TRUE(installed.termination.errors.starts_with(
        "kolvane: preference 'token' is required: store it with kolvane prefs"))
        << installed.termination.errors;
}

TEST(CommandLineHabitsE2E, ListSaysWhenNothingIsInstalled) {
    // A catalogue of its own: the other tests of this process install extensions.
    TemporaryDirectory data;
    // Starts the program directly in order to point XDG_DATA_HOME at the empty folder. Both calls
    // below share that folder, and `list` must not put anything in it that would be listed.
    auto list = [&](std::vector<std::string> arguments) {
        Process::Configuration configuration;
        configuration.executablePath = launcherExecutable().string();
        configuration.arguments = std::move(arguments);
        configuration.environmentOverrides = {{"XDG_DATA_HOME", data.path().string()}};
        auto termination = Process::run(configuration);
        EXPECT_TRUE(termination);
        // If the program could not be started, the failure is already recorded; an empty result
        // lets the test go on without reading a missing value.
        return termination ? *termination : Process::Termination{};
    };
    auto text = list({"list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.output.starts_with("no extensions installed")) << text.output;
    auto json = list({"list", "--json"});
    EXPECT_EQ(json.status, 0);
    // With --json, an empty catalogue prints nothing at all: neither the sentence for people nor
    // an empty list.
    EXPECT_EQ(json.output, "");
}

TEST(CommandLineHabitsE2E, NewReplacesAnInstalledExtensionOnlyWhenForced) {
    // Two locations, so that the second `new` meets no folder of that name. Only the identity
    // twice-made__dev, which comes from the title, is already taken.
    TemporaryDirectory first, second;
    ASSERT_EQ(runLauncher({"new", "list", "Twice Made", "--location", first.path().string()}).termination.status, 0);

    auto refused = runLauncher({"new", "list", "Twice Made", "--location", second.path().string()});
    // Status 1 marks a request that was understood but refused; the errors in arguments tested
    // above give 2.
    EXPECT_EQ(refused.termination.status, 1);
    EXPECT_TRUE(refused.termination.errors.starts_with(
        "kolvane: 'Twice Made' would replace the installed extension twice-made__dev in "))
        << refused.termination.errors;
    EXPECT_TRUE(contains(refused.termination.errors, "(commands: index; preferences: ")) << refused.termination.errors;
    EXPECT_TRUE(contains(refused.termination.errors, "give --force to replace it")) << refused.termination.errors;
    // The refusal must come before anything is written, so no half-made project is left behind.
    EXPECT_FALSE(fs::exists(second.path() / "Twice Made"));

    // The same arguments with only --force added, so the flag alone makes the difference.
    auto forced = runLauncher({"new", "list", "Twice Made", "--location", second.path().string(), "--force"});
    EXPECT_EQ(forced.termination.status, 0) << allText(forced);
    EXPECT_TRUE(fs::exists(second.path() / "Twice Made" / "package.json"));
}

TEST(CommandLineHabitsE2E, TextOutputEscapesControlCharacters) {
    TemporaryDirectory work;
    // Names with control characters are refused; the refusal that repeats them
    // shows them escaped.
    const auto forgedName =
        extensionArchive(work.path(), "forged", R"({"name": "red\u001b[31m\rforged", "title": "Forged",
        "description": "", "icon": "i.png",
        "commands": [{"name": "index", "title": "Index", "description": "", "mode": "no-view"}]})",
                         {"index"});
    auto refused = runLauncher({"install", forgedName.string()});
    EXPECT_EQ(refused.termination.status, 1) << allText(refused);
    // The name holds two control characters, and the message names the first, U+001B.
    EXPECT_TRUE(contains(allText(refused), "a name may not hold control characters (U+001B)")) << allText(refused);
    // Both streams are searched, since the refusal must not print the raw characters on either.
    for (char control : {'\x1b', '\r'})
        EXPECT_EQ(allText(refused).find(control), std::string::npos) << allText(refused);

    // Titles and other texts from a manifest and the catalogue keep theirs, shown escaped.
    const std::string manifest = R"({"name": "escapes", "title": "Red\u001b[31m\nforged line",
        "description": "", "icon": "i.png",
        "preferences": [{"name": "colour", "type": "textfield", "required": false, "title": "C",
                         "description": "", "default": "\u001b]0;title\u0007"}],
        "commands": [{"name": "index", "title": "Index\r\u202eright", "description": "", "mode": "no-view"}]})";
    const auto archive = extensionArchive(work.path(), "escapes", manifest, {"index"});
    ASSERT_EQ(runLauncher({"install", archive.string()}).termination.status, 0);
    // Unlike the manifest's escapes, these are real control characters, passed as an argument and
    // stored as they are. The escaping therefore has to happen when the value is shown.
    ASSERT_EQ(runLauncher({"prefs", "escapes", "colour=\x1b[2J\nforged line"}).termination.status, 0);
    // The catalogue list, an extension's preferences and a command's preferences are three
    // separate views, and each has to escape what it prints.
    for (const auto& arguments : {std::vector<std::string>{"list"}, {"prefs", "escapes"}, {"prefs", "escapes.index"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        auto result = runLauncher(arguments);
        ASSERT_EQ(result.termination.status, 0) << allText(result);
        // The line feed is not in this set because the output needs it to end its own lines; the
        // last check in the loop covers it.
        for (char control : {'\x1b', '\r', '\x07'})
            EXPECT_EQ(result.termination.output.find(control), std::string::npos) << result.termination.output;
        if (arguments[0] == "prefs") {
            EXPECT_TRUE(contains(result.termination.output, "\\x1b")) << result.termination.output;
        } else {
            EXPECT_TRUE(contains(result.termination.output, "Red\\x1b[31m\\nforged line")) << result.termination.output;
            EXPECT_TRUE(contains(result.termination.output, "Index\\r\\u202eright")) << result.termination.output;
        }
        // A line feed printed as it is would put "forged line" at the start of a line, where it
        // could pass for the program's own output.
        EXPECT_FALSE(contains(result.termination.output, "\nforged line")) << result.termination.output;
    }
}

// Right-to-left text needs its marks: a title that holds one runs and shows as
// written, where a name (a folder and an identity) may not hold one.
TEST(CommandLineHabitsE2E, TitlesKeepTheMarksOfRightToLeftText) {
    TemporaryDirectory work;
    // U+200F and U+200E are invisible direction marks. They are written as escapes here so that
    // they can be seen in the source.
    const std::string title = "Shalom \u200F";
    const std::string commandTitle = "\u05E9\u05DC\u05D5\u05DD \u200E(1)";
    const auto folder = work.path() / "shalom";
    writeFile(folder / "package.json", R"({"name": "shalom", "title": ")" + title + R"(", "description": "",
        "icon": "", "commands": [{"name": "index", "title": ")" +
                                           commandTitle + R"(", "description": "",
        "mode": "no-view"}]})");
    writeFile(folder / "index.js", "exports.default = () => console.log('shalom');\n");
    auto ran = runLauncher({"run", folder.string(), "--json"});
    EXPECT_EQ(ran.termination.status, 0) << allText(ran);
    // Catches a warning about the title even where the run itself succeeds.
    EXPECT_FALSE(contains(allText(ran), "may not hold")) << allText(ran);

    // The same manifest again, this time through installation and the catalogue, so both ways of
    // using an extension accept these titles.
    const auto archive = extensionArchive(work.path(), "shalom", readFile(folder / "package.json"), {"index"});
    auto installed = runLauncher({"install", archive.string()});
    ASSERT_EQ(installed.termination.status, 0) << allText(installed);
    auto listed = runLauncher({"list"});
    ASSERT_EQ(listed.termination.status, 0) << allText(listed);
    // The title is compared with its mark in place, so an escaped or dropped U+200F would fail.
    EXPECT_TRUE(contains(listed.termination.output, "  " + title)) << listed.termination.output;
    EXPECT_TRUE(contains(listed.termination.output, "  " + commandTitle)) << listed.termination.output;

    // The mark now stands in the name, while both titles are plain, so only the name can be the
    // cause of the refusal.
    writeFile(folder / "package.json", R"({"name": "shalom\u200F", "title": "S", "description": "", "icon": "",
        "commands": [{"name": "index", "title": "I", "description": "", "mode": "no-view"}]})");
    auto refused = runLauncher({"run", folder.string()});
    EXPECT_EQ(refused.termination.status, 2) << allText(refused);
    // The invisible mark is shown as <U+200F>, so a reader can see what is wrong with a name that
    // looks correct.
    EXPECT_TRUE(contains(refused.termination.errors,
                         "Invalid extension name \"shalom<U+200F>\": a name may not hold control characters (U+200F)"))
        << refused.termination.errors;
}

TEST(CommandLineHabitsE2E, CatalogueCommandsLogOnlyWarningsUnlessVerbose) {
    TemporaryDirectory work;
    const auto archive = extensionArchive(work.path(), "quiet", R"({"name": "quiet", "title": "Quiet",
        "description": "", "icon": "i.png", "commands": [{"name": "index", "title": "Index", "description": "",
        "mode": "no-view"}]})",
                                          {"index"});
    // The order matters: "quiet" must be installed before it can be listed and uninstalled, and
    // each command has to succeed for its log to mean anything.
    for (const auto& arguments : {std::vector<std::string>{"install", archive.string()},
                                  {"list"},
                                  {"uninstall", "quiet"},
                                  {"new", "list", "Quiet List", "--location", work.path().string()}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        auto result = runLauncher(arguments);
        EXPECT_EQ(result.termination.status, 0) << allText(result);
        // Only standard error is searched, since log lines go there and standard output carries
        // the command's results.
        EXPECT_FALSE(contains(result.termination.errors, "[Info]")) << result.termination.errors;
        EXPECT_FALSE(contains(result.termination.errors, "[Debug]")) << result.termination.errors;
    }
    // The loop has uninstalled "quiet", so this is a fresh installation. It proves that the lines
    // missing above are held back by default and not simply gone.
    auto verbose = runLauncher({"install", archive.string(), "--verbose"});
    EXPECT_EQ(verbose.termination.status, 0) << allText(verbose);
    EXPECT_TRUE(contains(verbose.termination.errors, "Installing package")) << verbose.termination.errors;
}

} // namespace
} // namespace kolvane::test
