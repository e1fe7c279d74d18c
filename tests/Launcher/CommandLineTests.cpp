/*
 * Checks CommandLine::parse for the "run" command and for what the commands share: help, version
 * and usage errors. A successful parse gives one of several types, RunOptions, Help or Version,
 * and the tests compare the whole value so that a stray field shows. A failed parse gives the
 * message, compared word for word. The version text is tested apart from parsing, with bundles
 * made from small maps.
 */
#include "launcher/CommandLine.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

// Takes the list by value, so a test can pass braces directly, including an empty list.
std::expected<CommandLine::Parsed, std::string> parse(std::vector<std::string> arguments) {
    return CommandLine::parse(arguments);
}

TEST(LauncherCommandLine, ReadsEveryOptionOfRun) {
    // --pref may be repeated, and the pairs keep the order in which they were given. "token=a=b"
    // splits at the first '=', leaving "a=b" as the value.
    auto parsed = parse({"run", "examples/hello", "--command", "search", "--json", "--timeout", "2.5", "--pref",
                         "user=ann", "--pref", "token=a=b", "--pref", "empty="});
    ASSERT_TRUE(parsed) << parsed.error();
    // Starts from the defaults, so verbose, which is not given, must still be false after parsing.
    RunOptions expected;
    expected.folder = "examples/hello";
    expected.command = "search";
    expected.json = true;
    expected.timeout = 2.5;
    expected.preferences = {{"user", "ann"}, {"token", "a=b"}, {"empty", ""}};
    EXPECT_EQ(std::get<RunOptions>(*parsed), expected);
}

TEST(LauncherCommandLine, ReadsOptionsWithTheirValueAfterAnEqualsSign) {
    // In "--pref=user=ann" the first '=' ends the option's name and the second ends the
    // preference's name. In "--pref=x=--json" the rest is a plain value, "--json", and not an
    // option. Both spellings can be mixed in one call.
    auto parsed = parse({"run", "examples/hello", "--command=search", "--json", "--verbose", "--timeout=2.5",
                         "--pref=user=ann", "--pref", "token=a=b", "--pref=empty=", "--pref=x=--json"});
    ASSERT_TRUE(parsed) << parsed.error();
    RunOptions expected;
    expected.folder = "examples/hello";
    expected.command = "search";
    expected.json = true;
    expected.verbose = true;
    expected.timeout = 2.5;
    expected.preferences = {{"user", "ann"}, {"token", "a=b"}, {"empty", ""}, {"x", "--json"}};
    EXPECT_EQ(std::get<RunOptions>(*parsed), expected);
}

TEST(LauncherCommandLine, AsksForTheVersion) {
    // The first list spells out its type and the others take theirs from it. With "run folder
    // --version" the version is asked for although the command itself is complete.
    for (auto arguments :
         {std::vector<std::string>{"--version"}, {"version"}, {"run", "folder", "--version"}, {"list", "--version"}})
        EXPECT_EQ(parse(arguments), CommandLine::Parsed(CommandLine::Version{})) << testing::PrintToString(arguments);
}

TEST(LauncherCommandLine, ShowsTheVersionFromTheBundle) {
    struct Case {
        ValueMap info;
        std::string text;
    };
    // The build number goes in brackets after the version and is left out, brackets included, when
    // the bundle has none. Without a version the text says so instead of ending after the name.
    const Case cases[] = {
        {{{"CFBundleName", Value("Kolvane")},
          {"CFBundleShortVersionString", Value("1.4.2")},
          {"CFBundleVersion", Value("381")}},
         "Kolvane 1.4.2 (381)"},
        {{{"CFBundleName", Value("Kolvane")}, {"CFBundleShortVersionString", Value("0.9.0")}}, "Kolvane 0.9.0"},
        {{{"CFBundleName", Value("Kolvane")}}, "Kolvane (unknown version)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLine::versionText(*Bundle::withInfo(c.info)), c.text);
}

TEST(LauncherCommandLine, DefaultsToTheFirstCommandTextAndThirtySeconds) {
    // The option stands before the folder here: position matters among plain arguments, not
    // between them and options.
    auto parsed = parse({"run", "--json", "folder"});
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& options = std::get<RunOptions>(*parsed);
    EXPECT_EQ(options.folder, "folder");
    // No command is chosen while parsing. The field stays empty, and DevelopmentPackage::make
    // later takes the manifest's first command.
    EXPECT_FALSE(options.command);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.timeout, 30);
    EXPECT_FALSE(options.verbose);
    EXPECT_TRUE(options.preferences.empty());
}

TEST(LauncherCommandLine, AsksForHelp) {
    for (auto arguments : {std::vector<std::string>{"--help"}, {"help"}, {"-h"}})
        EXPECT_EQ(parse(arguments), CommandLine::Parsed(CommandLine::Help{}));
    // A command's own help.
    for (auto arguments : {std::vector<std::string>{"run", "folder", "-h"}, {"run", "--help"}, {"help", "run"}})
        EXPECT_EQ(parse(arguments), CommandLine::Parsed(CommandLine::Help{"run"}));
    // "new list -h" lacks the name that "new" requires and still gives help, so a request for help
    // comes before the check for missing arguments.
    for (auto arguments : {std::vector<std::string>{"new", "--help"}, {"new", "list", "-h"}, {"help", "new"}})
        EXPECT_EQ(parse(arguments), CommandLine::Parsed(CommandLine::Help{"new"}));
    // Help for an unknown command is an error with the same wording as trying to run one.
    auto unknown = parse({"help", "nosuch"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown command 'nosuch' (expected \"run\", \"install\", \"list\", \"uninstall\", "
                               "\"templates\", \"new\", \"build\" or \"prefs\")");
}

TEST(LauncherCommandLine, ReportsUsageErrorsExactly) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A bad timeout is quoted in its message, but a malformed preference is not, since the whole
    // text may be the secret. "-1" after --timeout is taken as its value and then refused, "0" is
    // refused because the number must be above zero, and "5s" because nothing may follow the
    // number. "--verbose=" counts as giving a value even though that value is empty. Repeats are
    // found across both spellings, as in "--timeout=1 --timeout 2".
    const Case cases[] = {
        {{},
         "missing command (expected \"run\", \"install\", \"list\", \"uninstall\", \"templates\", \"new\", "
         "\"build\" or \"prefs\")"},
        {{"start", "folder"},
         "unknown command 'start' (expected \"run\", \"install\", \"list\", \"uninstall\", \"templates\", \"new\", "
         "\"build\" or \"prefs\")"},
        {{"run"}, "missing extension folder"},
        {{"run", "--json"}, "missing extension folder"},
        {{"run", "a", "b"}, "unexpected argument 'b'"},
        {{"run", "a", "--loud"}, "unknown option '--loud'"},
        {{"run", "a", "--loud=hunter2"}, "unknown option '--loud'"},
        {{"run", "a", "--json=yes"}, "option '--json' takes no value"},
        {{"run", "a", "--verbose="}, "option '--verbose' takes no value"},
        {{"run", "a", "--command="}, "option '--command' needs a command name"},
        {{"run", "a", "--timeout=soon"}, "invalid timeout 'soon': expected a positive number of seconds"},
        {{"run", "a", "--timeout=1", "--timeout", "2"}, "option '--timeout' is given twice"},
        {{"run", "a", "--pref=hunter2"}, "invalid preference: expected name=value"},
        {{"run", "a", "--pref==hunter2"}, "invalid preference: the name before '=' is missing"},
        {{"run", "a", "--pref=key=1", "--pref", "key=hunter2"}, "preference 'key' is given twice"},
        {{"run", "a", "--command"}, "option '--command' needs a value"},
        {{"run", "a", "--command", ""}, "option '--command' needs a command name"},
        {{"run", "a", "--command", "x", "--command", "y"}, "option '--command' is given twice"},
        {{"run", "a", "--timeout"}, "option '--timeout' needs a value"},
        {{"run", "a", "--timeout", "soon"}, "invalid timeout 'soon': expected a positive number of seconds"},
        {{"run", "a", "--timeout", "0"}, "invalid timeout '0': expected a positive number of seconds"},
        {{"run", "a", "--timeout", "-1"}, "invalid timeout '-1': expected a positive number of seconds"},
        {{"run", "a", "--timeout", "5s"}, "invalid timeout '5s': expected a positive number of seconds"},
        {{"run", "a", "--timeout", "1", "--timeout", "2"}, "option '--timeout' is given twice"},
        {{"run", "a", "--pref"}, "option '--pref' needs a value"},
        {{"run", "a", "--pref", "hunter2"}, "invalid preference: expected name=value"},
        {{"run", "a", "--pref", "=hunter2"}, "invalid preference: the name before '=' is missing"},
        {{"run", "a", "--pref", "key=1", "--pref", "key=hunter2"}, "preference 'key' is given twice"},
    };
    for (const auto& c : cases) {
        // Several rows share a message, so the arguments are what identifies a failing row.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.message);
        // A preference's value never shows in a message: it may be a password.
        EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos);
    }
    // Scripts see this number as the exit status, so changing it changes the launcher's interface.
    EXPECT_EQ(CommandLine::kUsageStatus, 2);
}

} // namespace
} // namespace kolvane::launcher
