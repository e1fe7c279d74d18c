// `kolvane run --json` as a real process: it starts the real service and runs
// the fixture extensions of tests/e2e/fixtures.
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "KolvaneKit/Extensions/Bundle+Additions.hpp"
#include "LauncherProcess.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/ScopedUserDefault.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";
const fs::path kService = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane-command-host";

// The name is not checked for existence, so a case can pass the path of a folder that is not there
// and read the launcher's answer to it.
std::string fixture(std::string_view name) {
    return (kFixtures / name).string();
}

// Joins standard output and standard error with nothing between them. It serves as the text of
// failure messages and for searches that must cover both streams at once, such as the one for a
// password.
std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

// Ended, or a zombie that no one reaps: a process that runs no more.
TEST(LauncherE2E, TheServiceEndsWithTheLauncherWhileACommandIsStuck) {
    // Long enough that the stuck command runs until the launcher ends.
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(600));
    // One way for the launcher to end: a step to take once the service's process is known, and
    // arguments to add to the command line.
    struct Case {
        std::string name;
        std::function<void(LauncherProcess&)> end;
        std::vector<std::string> arguments;
    };
    // The returned closure holds the signal number by value, because it is called long after this
    // helper has returned.
    auto signal = [](int number) { return [number](LauncherProcess& launcher) { ::kill(launcher.pid(), number); }; };
    // SIGKILL is the hardest of these: the launcher cannot catch it and so gets no chance to stop
    // its service itself, yet the service must end all the same.
    const std::vector<Case> cases = {
        {"TERM", signal(SIGTERM)},
        {"INT", signal(SIGINT)},
        {"HUP", signal(SIGHUP)},
        {"KILL", signal(SIGKILL)},
        {"quit", [](LauncherProcess& launcher) { launcher.send(R"({"event": "quit"})"); }},
        // Long enough for a sanitized launcher and service on a busy machine to log
        // before it: the test must see the stuck command's service first.
        {"timeout", [](LauncherProcess&) {}, {"--timeout", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"run", fixture("stuck-timer"), "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        LauncherProcess launcher(arguments);
        // The log line shows that the command's code has begun to run, so the service is there to
        // be looked for.
        ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
        std::vector<pid_t> services;
        // The lambda stores its latest list in services, so once the wait succeeds services[0] is
        // the one child that was seen.
        ASSERT_TRUE(waitFor([&] { return (services = childProcesses(launcher.pid())).size() == 1; }));
        c.end(launcher);
        // Waiting first reaps the launcher. From then on the service has another parent and
        // childProcesses() would not list it, which is why its pid was taken before and is looked
        // up directly below.
        launcher.wait();
        EXPECT_TRUE(waitFor([&] { return hasEnded(services[0]); }, std::chrono::seconds(60)));
    }
}

TEST(LauncherE2E, AServiceThatReachesItsMemoryLimitIsALoss) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    ScopedUserDefault memory(CommandHostSettings::kMemoryLimitKey, Value(400));
    LauncherProcess launcher({"run", fixture("memory-hog"), "--json"});
    // Waits 60 seconds instead of the default 20, as the toast comes only after the service has
    // grown up to its limit.
    auto toast = launcher.nextLine("toast", std::chrono::seconds(60));
    ASSERT_TRUE(toast) << testing::PrintToString(launcher.output());
    // The whole map is compared, so an extra key fails the test too. It is the same toast that a
    // service killed by a signal brings: reaching the limit is handled as a lost service, not as
    // an error of the command.
    EXPECT_EQ(*toast, (ValueMap{{"type", "toast"},
                                {"action", "show"},
                                {"id", 1},
                                {"style", "failure"},
                                {"title", "Connection interrupted"},
                                {"message", "Reloading command..."}}));
    launcher.send(R"({"event": "quit"})");
    launcher.wait();
}

TEST(LauncherE2E, ASignalEndsTheRunWithItsExitLineAndEndsTheServices) {
    struct Case {
        bool json;
        int signal;
        // 128 plus the number of the signal, as shells report it: SIGINT is 2, which gives 130,
        // and SIGTERM is 15, which gives 143.
        int status;
    };
    // Pairs both signals with both output modes, as the exit line is written differently in each
    // mode.
    for (const Case c :
         {Case{true, SIGINT, 130}, Case{false, SIGTERM, 143}, Case{true, SIGTERM, 143}, Case{false, SIGINT, 130}}) {
        SCOPED_TRACE(testing::Message() << (c.json ? "json " : "text ") << c.signal);
        std::vector<std::string> arguments{"run", fixture("views-list")};
        if (c.json) arguments.push_back("--json");
        LauncherProcess launcher(arguments);
        // Signalled once the view is shown, while the run waits for input that never comes.
        const auto rendered = [&] {
            // Works on the raw lines, because nextLine() passes over whatever is not a JSON object
            // and the text mode's line is plain. The JSON prefix counts on "type" being the first
            // key printed.
            return std::ranges::any_of(launcher.output(), [](const std::string& line) {
                return line.starts_with("render:") || line.starts_with(R"({"type":"render")");
            });
        };
        ASSERT_TRUE(waitFor(rendered, std::chrono::seconds(30))) << testing::PrintToString(launcher.output());
        std::vector<pid_t> services;
        ASSERT_TRUE(waitFor([&] { return (services = childProcesses(launcher.pid())).size() == 1; }));
        // The signal goes out before wait() closes the input; the other way round, the end of the
        // input could end the run first and give another reason.
        ASSERT_EQ(::kill(launcher.pid(), c.signal), 0);
        const auto termination = launcher.wait();
        // The launcher has to catch the signal and exit by itself. Dying of the signal would be
        // reported as uncaughtSignal, without an exit line.
        EXPECT_EQ(termination.reason, Process::TerminationReason::exit);
        EXPECT_EQ(termination.status, c.status);
        // wait() has joined the reading thread, so the list is complete and its last element is
        // the last line printed.
        const auto lines = launcher.output();
        ASSERT_FALSE(lines.empty());
        if (c.json) {
            auto exit = Value::fromJSON(lines.back());
            ASSERT_TRUE(exit) << lines.back();
            EXPECT_EQ(*exit, Value(ValueMap{{"type", "exit"}, {"status", c.status}, {"reason", "interrupted"}}));
        } else {
            // For SIGTERM this reads "exit 143 (interrupted)".
            EXPECT_EQ(lines.back(), "exit " + std::to_string(c.status) + " (interrupted)");
        }
        EXPECT_TRUE(waitFor([&] { return hasEnded(services[0]); }, std::chrono::seconds(60)));
    }
}

TEST(LauncherE2E, TextModeShowsTheLogFromWarningsUpUnlessVerbose) {
    // The service stops the command's script; its log says so at info level.
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(0.25));
    // The number is the limit set above as the service prints it; change both together.
    const std::string stopped = "Script stopped: it ran for longer than 0.25 seconds";
    // The options and the KOLVANE_VERBOSE value of one run, and whether the info and debug lines
    // are then expected.
    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> verbosity;
        bool verbose;
    };
    // Either the option or the value "1" turns the lines on. The value "0" leaves them off but
    // does not cancel the option, as the last case shows.
    const Case cases[] = {
        {{}, std::nullopt, false}, {{"--verbose"}, std::nullopt, true}, {{}, "1", true},
        {{}, "0", false},          {{"--verbose"}, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " KOLVANE_VERBOSE=" + c.verbosity.value_or("(unset)"));
        ScopedEnvironment environment;
        environment.set("KOLVANE_VERBOSE", c.verbosity);
        // Without --json the result has no parsed lines, so the checks below search the raw text
        // of both streams.
        std::vector<std::string> arguments{"run", fixture("endless-loop")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto result = runLauncher(arguments);
        const auto& termination = result.termination;
        // A load that was stopped counts as a failed run, hence status 1.
        EXPECT_EQ(termination.status, 1) << allText(result);
        const std::string& errors = termination.errors;
        // The stop shows once, as the load's failure; the service's own line about it
        // is one of its info lines.
        const std::string& output = termination.output;
        EXPECT_NE(output.find("error: " + stopped), std::string::npos) << output;
        // The first and the last place found are the same when the text occurs once. They would
        // also be equal if it were absent, which the check before this one rules out.
        EXPECT_EQ(output.find(stopped), output.rfind(stopped)) << output;
        // The "]: " before the text marks a log line, which sets it apart from the "error: " line
        // on standard output. The comparison works both ways: the line must be there when verbose
        // and missing otherwise.
        EXPECT_EQ(errors.find("]: " + stopped) != std::string::npos, c.verbose) << errors;
        // Debug and info lines of the launcher (its client) and of the service (its engine).
        const bool launcherDebug = errors.find("[XPCCommandAPIClient:") != std::string::npos;
        // The component name in the brackets tells the service's lines from the launcher's.
        // Checking both shows that the setting reaches the second process as well.
        const bool serviceDebug = errors.find("[Debug] ➕ Commands [JSEngine:") != std::string::npos;
        EXPECT_EQ(launcherDebug, c.verbose) << errors;
        EXPECT_EQ(serviceDebug, c.verbose) << errors;
        // Looks for the level marks in their long and their one-letter spelling, so a line from
        // some other component is caught too.
        if (!c.verbose) {
            for (std::string_view quiet : {"[Debug]", "[Info]", "[D]", "[I]"})
                EXPECT_EQ(errors.find(quiet), std::string::npos) << quiet << "\n" << errors;
        }
    }
}

TEST(LauncherE2E, RunsACommandThatPingsAndLogs) {
    auto result = runLauncher({"run", fixture("ping-and-log"), "--json", "--pref", "token=hunter2"});
    // Stops here on failure, since the checks below index into the lines.
    ASSERT_EQ(result.termination.status, 0) << allText(result);
    ASSERT_EQ(result.lines.size(), 3u) << result.termination.output;
    EXPECT_EQ(result.lines[0], (ValueMap{{"type", "log"}, {"level", "info"}, {"message", "pinged – true"}}));
    // The fixture logs the length of the token instead of the token: "hunter2" has 7 characters.
    // No greeting was given, so "hi" is the one used in its absence.
    EXPECT_EQ(result.lines[1], (ValueMap{{"type", "log"}, {"level", "warn"}, {"message", "hi – token of – 7"}}));
    EXPECT_EQ(result.lines[2], (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "finished"}}));
    // The service's own log went to standard error: its ping line is there.
    EXPECT_NE(result.termination.errors.find("pong: [\"from\": \"fixture\"]"), std::string::npos)
        << result.termination.errors;
}

TEST(LauncherE2E, ReadsAPasswordGivenAsADashFromStandardInput) {
    // The rest of the input stays for the run: only the first line is taken, and
    // the next one reaches the run as its first input line (which is no event).
    auto result =
        runLauncher({"run", fixture("ping-and-log"), "--json", "--pref", "token=-"}, "from stdin 12\nnext line\n");
    // The run fails because of "next line", which is no event; the password itself was accepted.
    ASSERT_EQ(result.termination.status, 1) << allText(result);
    ASSERT_EQ(result.linesOf("error").size(), 1u) << result.termination.output;
    EXPECT_EQ(result.linesOf("error")[0].at("source"), Value("input"));
    EXPECT_EQ(result.linesOf("error")[0].at("line"), Value(1));
    ASSERT_EQ(result.linesOf("log").size(), 2u) << result.termination.output;
    // "from stdin 12" has 13 characters, so the whole line was taken, with its spaces and without
    // the newline.
    EXPECT_EQ(result.linesOf("log")[1].at("message"), Value("hi – token of – 13"));
    // A password read from the input must not be echoed either, neither on standard output nor in
    // the log.
    EXPECT_EQ(allText(result).find("from stdin"), std::string::npos) << allText(result);

    // The input is empty by default here, so there is no line to take. That ends the run as bad
    // usage with status 2, before any command is loaded.
    auto none = runLauncher({"run", fixture("ping-and-log"), "--json", "--pref", "token=-"});
    EXPECT_EQ(none.termination.status, 2) << allText(none);
    EXPECT_NE(none.termination.errors.find("no value for 'token' on standard input"), std::string::npos)
        << none.termination.errors;

    // A dash is a value like any other for a preference that is no password.
    auto plain = runLauncher({"run", fixture("ping-and-log"), "--json", "--pref", "token=abc", "--pref", "greeting=-"});
    ASSERT_EQ(plain.termination.status, 0) << allText(plain);
    // The greeting is the dash itself, and the 3 is the length of "abc".
    EXPECT_EQ(plain.linesOf("log").at(1).at("message"), Value("- – token of – 3"));
}

TEST(LauncherE2E, ShowsToastsCopiesAndWaitsForALeftoverTimer) {
    auto result = runLauncher({"run", fixture("app-services"), "--json"});
    ASSERT_EQ(result.termination.status, 0) << allText(result);
    // The complete output in order. The id 1 ties the three toast lines together: the change and
    // the hide act on the toast that was shown first.
    const std::vector<ValueMap> expected = {
        {{"type", "toast"}, {"action", "show"}, {"id", 1}, {"style", "animated"}, {"title", "Working"}},
        {{"type", "toast"},
         {"action", "change"},
         {"id", 1},
         {"style", "success"},
         {"title", "Done"},
         {"message", "all good"}},
        {{"type", "toast"}, {"action", "hide"}, {"id", 1}},
        {{"type", "clipboard"}, {"action", "copy"}, {"text", "copied text"}},
        {{"type", "closeWindow"}, {"animated", false}},
        {{"type", "hud"}, {"text", "Copied Note to clipboard"}, {"clipboard", true}},
        // The timer the command left behind when its load was answered.
        {{"type", "log"}, {"level", "info"}, {"message", "late"}},
        {{"type", "exit"}, {"status", 0}, {"reason", "finished"}},
    };
    // Comparing the whole lists fails on a missing, extra or reordered line as well as on a key
    // that was not expected. It also proves that the exit line waits for the timer.
    EXPECT_EQ(result.lines, expected) << result.termination.output;
}

TEST(LauncherE2E, NeverShowsAPasswordPreference) {
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        // The greeting is an ordinary preference given next to the password. Its value is expected
        // in the text below, so hiding depends on the kind of preference and does not cover them
        // all.
        std::vector<std::string> arguments{"run",    fixture("ping-and-log"), "--pref", "token=hunter2",
                                           "--pref", "greeting=hello"};
        if (json) arguments.push_back("--json");
        auto result = runLauncher(arguments);
        ASSERT_EQ(result.termination.status, 0) << allText(result);
        // Covers the log on standard error too, where both processes write.
        EXPECT_EQ(allText(result).find("hunter2"), std::string::npos) << allText(result);
        // The text mode alone is checked for this heading. The folder is compared in its canonical
        // form, so the test also holds when the sources are reached through a symbolic link.
        if (!json) {
            EXPECT_TRUE(result.termination.output.starts_with("running ping-and-log.main (no-view) from " +
                                                              fs::canonical(fixture("ping-and-log")).string() +
                                                              "\npreferences: token=(hidden), greeting=hello\n"))
                << result.termination.output;
        }
    }
}

TEST(LauncherE2E, AnExceptionShowsItsOriginalPosition) {
    TemporaryDirectory folder;
    // The manifest has to be named package.json in the extension's folder, and the bundle built
    // next joins it there.
    fs::copy_file(kFixtures / "broken.json", folder.path() / "package.json");
    // Bundles the source at test time, so that the inline source map carries the real path of
    // broken.ts. The kolvane-commands import stays external: esbuild leaves it in the bundle for
    // the host to resolve.
    auto built = Process::run(
        {.executablePath = "/usr/bin/esbuild",
         .arguments = {(kFixtures / "broken.ts").string(), "--bundle", "--format=cjs", "--external:kolvane-commands",
                       "--sourcemap=inline", "--outfile=" + (folder.path() / "main.js").string()}});
    // Two failures are told apart in the message: esbuild ran and printed errors, or it could not
    // be run at all and there is just the error of starting it.
    ASSERT_TRUE(built && built->succeeded()) << (built ? built->errors : built.error()->localizedDescription());

    auto result = runLauncher({"run", folder.path().string(), "--json"});
    EXPECT_EQ(result.termination.status, 1) << allText(result);
    auto exceptions = result.linesOf("exception");
    ASSERT_EQ(exceptions.size(), 1u) << result.termination.output;
    EXPECT_EQ(exceptions[0].at("name"), Value("Error"));
    EXPECT_EQ(exceptions[0].at("message"), Value("refused early"));
    // The path as the map gives it: esbuild writes it relative to the bundle.
    EXPECT_EQ(exceptions[0].at("file"), Value(fs::relative(kFixtures / "broken.ts", folder.path()).string()));
    // The line in broken.ts, not in main.js. Adding or removing lines above the throw in the
    // fixture changes this number.
    EXPECT_EQ(exceptions[0].at("line"), Value(6));
    // Only the type of the column is checked, so the test does not depend on which column the
    // source map names.
    EXPECT_TRUE(exceptions[0].at("column").isInteger());
    // The exception makes the load fail, which is reported a second time as an error line of its
    // own, and that gives the run its status 1.
    auto errors = result.linesOf("error");
    ASSERT_EQ(errors.size(), 1u) << result.termination.output;
    EXPECT_EQ(errors[0].at("source"), Value("load"));
    EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
}

TEST(LauncherE2E, AKilledServiceIsRestartedAndTheViewCommandReloaded) {
    LauncherProcess launcher({"run", fixture("show-detail"), "--json"});
    // Taking the render line also passes over the log line printed before it, so the log and
    // render awaited after the kill can only be new ones.
    ASSERT_TRUE(launcher.nextLine("render")) << testing::PrintToString(launcher.output());
    // Once the command is idle its load has been answered: the event's outcome
    // shows that the wait is over. A load cut short by the kill would fail the run.
    launcher.send(R"({"event": "wait", "for": "idle"})");
    // A detail view has no search to run, so this event fails. It is sent for its outcome line,
    // which cannot come before the wait ahead of it is over.
    launcher.send(R"({"event": "search", "text": "a"})");
    ASSERT_TRUE(launcher.nextLine([](const ValueMap& line) { return line.contains("event"); }))
        << testing::PrintToString(launcher.output());

    std::vector<pid_t> services;
    ASSERT_TRUE(waitFor([&] { return (services = childProcesses(launcher.pid())).size() == 1; }));
    // SIGKILL leaves the service no time to say goodbye, so the launcher has to notice the loss by
    // itself.
    ASSERT_EQ(::kill(services[0], SIGKILL), 0);

    auto toast = launcher.nextLine("toast");
    ASSERT_TRUE(toast) << testing::PrintToString(launcher.output());
    EXPECT_EQ(*toast, (ValueMap{{"type", "toast"},
                                {"action", "show"},
                                {"id", 1},
                                {"style", "failure"},
                                {"title", "Connection interrupted"},
                                {"message", "Reloading command..."}}));
    // Loaded again in a new service: it logs and renders once more.
    ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
    ASSERT_TRUE(launcher.nextLine("render")) << testing::PrintToString(launcher.output());
    // The killed service is reaped; the new one runs in its place.
    EXPECT_TRUE(waitFor([&] {
        // A killed child that is not reaped is still listed under its parent as a zombie. One
        // child with another pid therefore means both that the old one was reaped and that a new
        // one runs.
        auto children = childProcesses(launcher.pid());
        return children.size() == 1 && children[0] != services[0];
    }));

    launcher.send(R"({"event": "quit"})");
    auto exit = launcher.nextLine("exit");
    ASSERT_TRUE(exit);
    // The search on a detail failed, which fails the run; no load did.
    EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "quit"}}));
    // Reads the raw output again from its start, because nextLine() has passed over lines that
    // were not asked for.
    for (const auto& line : launcher.output())
        EXPECT_EQ(line.find(R"("source":"load")"), std::string::npos) << line;
    auto termination = launcher.wait();
    EXPECT_EQ(termination.status, 1) << termination.statusDescription();
}

TEST(LauncherE2E, RunsTheInputsEventsInOrder) {
    // Four input lines, after which the input ends. The two waits print nothing when they succeed,
    // so just the search and the broken line leave a trace in the output.
    auto result = runLauncher({"run", fixture("show-detail"), "--json"}, "{\"event\": \"wait\", \"for\": \"render\"}\n"
                                                                         "{\"event\": \"search\", \"text\": \"abc\"}\n"
                                                                         "not json\n"
                                                                         "{\"event\": \"wait\", \"for\": \"idle\"}\n");
    // Its failed lines fail the run.
    EXPECT_EQ(result.termination.status, 1) << allText(result);
    std::vector<std::string> types;
    // Relies on each line having a string under "type"; one without it breaks the test here
    // instead of in a comparison.
    for (const auto& line : result.lines)
        types.push_back(*line.at("type").asString());
    // One log, one render, the search's outcome, the input error and the exit line make five.
    ASSERT_EQ(types.size(), 5u) << result.termination.output;
    EXPECT_EQ(types[0], "log");
    EXPECT_EQ(types[1], "render");
    // The detail view has no search field: the presenter answers or refuses.
    EXPECT_EQ(result.lines[2].at("event"), Value("search"));
    // The message is copied from the line under test, so its wording is free while the other keys
    // must match and no further key may appear. The broken line is the third of the input, counted
    // from 1.
    EXPECT_EQ(
        result.lines[3],
        (ValueMap{{"type", "error"}, {"source", "input"}, {"line", 3}, {"message", result.lines[3].at("message")}}));
    EXPECT_EQ(result.lines[4].at("reason"), Value("finished"));
}

TEST(LauncherE2E, StopsAtTheTimeoutWithStatus124) {
    // The limit may be a fraction of a second.
    auto result = runLauncher({"run", fixture("never-renders"), "--json", "--timeout", "0.5"});
    EXPECT_EQ(result.termination.status, 124) << allText(result);
    // The exit line stands alone: a run that is cut off adds no error line. The status 124 is the
    // one the timeout command uses as well.
    EXPECT_EQ(result.lines, (std::vector<ValueMap>{{{"type", "exit"}, {"status", 124}, {"reason", "timeout"}}}));
}

TEST(LauncherE2E, ShowsItsNameAndVersion) {
    // The expected text comes from the bundle of the test program itself, so the test holds as
    // long as both programs carry the same name and versions.
    const auto bundle = Bundle::main();
    const std::string expected = bundleName(*bundle) + " " + shortVersion(*bundle).value_or("") + " (" +
                                 buildNumber(*bundle).value_or("") + ")\n";
    // The option and the command must print the same. The first element names its type so that the
    // braces form a list of argument vectors.
    for (auto arguments : {std::vector<std::string>{"--version"}, {"version"}}) {
        auto result = runLauncher(arguments);
        EXPECT_EQ(result.termination.status, 0) << allText(result);
        EXPECT_EQ(result.termination.output, expected);
    }
}

TEST(LauncherE2E, BadUsageExitsWithStatus2AndPrintsNothingOnStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        // Whether the arguments themselves are wrong: then the usage follows.
        bool usage;
    };
    // In the first three cases the command line itself is wrong, so the usage is printed after the
    // message. In the others it is well formed but names something that is missing, and the
    // message stands alone.
    const Case cases[] = {
        {{"run"}, "kolvane: missing extension folder\n", true},
        {{"launch", fixture("ping-and-log")},
         "kolvane: unknown command 'launch' (expected \"run\", \"install\", \"list\", \"uninstall\", \"templates\", "
         "\"new\", \"build\" or \"prefs\")\n",
         true},
        {{"run", fixture("ping-and-log"), "--json", "--timeout", "never"},
         "kolvane: invalid timeout 'never': expected a positive number of seconds\n",
         true},
        {{"run", fixture("ping-and-log"), "--command", "missing", "--json"},
         "kolvane: no command 'missing' in extension 'ping-and-log'; its commands: main, other\n",
         false},
        {{"run", fixture("ping-and-log"), "--json"},
         "kolvane: preference 'token' is required: give it with --pref token=<value>\n",
         false},
        {{"run", fixture("no-such-extension"), "--json"},
         "kolvane: no extension folder at '" + fixture("no-such-extension") + "'\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = runLauncher(c.arguments);
        EXPECT_EQ(result.termination.status, 2);
        // Holds with --json too: a run that never begins prints no exit line, so a reader of the
        // JSON has to look at the status.
        EXPECT_EQ(result.termination.output, "");
        EXPECT_TRUE(result.termination.errors.starts_with(c.message)) << result.termination.errors;
        // Compares with the flag in both directions, so usage printed where it does not belong
        // fails as well.
        EXPECT_EQ(result.termination.errors.find("usage: kolvane run <extension folder>") != std::string::npos, c.usage)
            << result.termination.errors;
    }
}

} // namespace
} // namespace kolvane::test
