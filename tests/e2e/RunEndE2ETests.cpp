// How `kolvane run` ends: what its standard error says about the end of its
// service, and what a quit or the end of input does with what is still on its way.
#include "KolvaneKit/Logging/Logger.hpp"
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSource = fs::path(KOLVANE_TEST_SOURCE_DIR);

std::string fixture(std::string_view name) {
    return (kSource / "tests/e2e/fixtures" / name).string();
}

std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

// The lines of a log at error level, in either form of the level's name.
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        for (auto name :
             {Logger::longDescription(Logger::Level::error), Logger::shortDescription(Logger::Level::error)})
            if (line.starts_with("[" + std::string(name) + "]")) found.push_back(line);
    }
    return found;
}

std::string waitLine(int milliseconds) {
    return R"({"event": "wait", "for": )" + std::to_string(milliseconds) + "}\n";
}

const std::string kWaitForRender = "{\"event\": \"wait\", \"for\": \"render\"}\n";
const std::string kWaitForIdle = "{\"event\": \"wait\", \"for\": \"idle\"}\n";
const std::string kQuit = "{\"event\": \"quit\"}\n";
const std::string kLoop = "{\"event\": \"action\", \"title\": \"Loop\"}\n";
// The error line of that action, the input's second line, when the run ends without its answer.
const ValueMap kLoopUnanswered{{"type", "error"},
                               {"source", "event"},
                               {"event", "action"},
                               {"line", 2},
                               {"message", "The run ended before the command answered the event"}};

// The end of a run's service that the launcher itself brings about, at the end of
// every run, is no error; the race between the service's own end and the
// launcher's signal decided whether one showed, so each case runs several times.
TEST(RunEndE2E, OrdinaryRunsWriteNoErrorLine) {
    struct Case {
        std::string name;
        std::string extension;
        std::string input;
        std::vector<std::string> options;
        std::string reason;
    };
    const std::string view = (kSource / "examples/hello-world").string();
    const std::string noView = fixture("ping-and-log");
    const std::vector<std::string> token{"--pref", "token=abc"};
    const std::vector<Case> cases = {
        {"view, finished", view, "", {}, "finished"},
        {"view, end of input", view, kWaitForRender + kWaitForIdle, {}, "finished"},
        {"view, quit", view, kWaitForRender + kQuit, {}, "quit"},
        {"view, timeout", view, kWaitForRender + waitLine(60'000), {"--timeout", "1"}, "timeout"},
        {"no view, finished", noView, "", token, "finished"},
        {"no view, end of input", noView, kWaitForIdle, token, "finished"},
        {"no view, quit", noView, kWaitForIdle + kQuit, token, "quit"},
        {"no view, timeout", noView, waitLine(60'000), {"--pref", "token=abc", "--timeout", "1"}, "timeout"},
        // The timeout comes while the launcher waits for the answer to an event.
        {"event unanswered, timeout",
         fixture("unanswered-action"),
         kWaitForRender + kLoop,
         {"--timeout", "1"},
         "timeout"},
    };
    constexpr int kRepeats = 3;
    struct Run {
        const Case* c;
        bool json;
    };
    std::vector<Run> runs;
    for (int repeat = 0; repeat < kRepeats; ++repeat)
        for (const auto& c : cases)
            for (bool json : {false, true})
                runs.push_back({&c, json});

    std::mutex mutex;
    std::vector<std::string> failures; // guarded by mutex
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        for (std::size_t index = next++; index < runs.size(); index = next++) {
            const auto& [c, json] = runs[index];
            std::vector<std::string> arguments{"run", c->extension};
            arguments.insert(arguments.end(), c->options.begin(), c->options.end());
            if (json) arguments.push_back("--json");
            auto result = runLauncher(arguments, c->input);
            const std::string output = result.termination.output;
            const std::string exit = json ? "\"reason\":\"" + c->reason + "\"" : "(" + c->reason + ")";
            const auto errors = errorLines(result.termination.errors);
            if (errors.empty() && output.find(exit) != std::string::npos) continue;
            std::lock_guard guard(mutex);
            failures.push_back(c->name + (json ? " (json)" : " (text)") + "\n" + allText(result));
        }
    };
    // Several at once keep the test short; each run waits mostly for its service.
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 6; ++thread)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    for (const auto& failure : failures)
        ADD_FAILURE() << failure;
}

// The launcher's child that runs `kolvane`, and that one's service, once both are up.
std::optional<pid_t> serviceOfOnlyLauncher() {
    std::optional<pid_t> service;
    waitFor(
        [&] {
            for (pid_t child : childProcesses(::getpid())) {
                auto services = childProcesses(child);
                if (services.size() == 1) service = services[0];
            }
            return service.has_value();
        },
        30s);
    return service;
}

TEST(RunEndE2E, AServiceEndedFromOutsideIsAnError) {
    struct Case {
        int signal;
        std::string ending;
    };
    for (const Case& c : {Case{SIGKILL, "signal 9 (Killed)"}, Case{SIGTERM, "signal 15 (Terminated)"}}) {
        SCOPED_TRACE(c.ending);
        LauncherResult result;
        // The run lasts until its quit; the test ends its service meanwhile.
        std::thread run([&] {
            result = runLauncher({"run", fixture("show-detail")}, kWaitForRender + waitLine(3000) + kQuit);
        });
        auto service = serviceOfOnlyLauncher();
        if (service) {
            EXPECT_EQ(::kill(*service, c.signal), 0);
        }
        run.join();
        ASSERT_TRUE(service);
        const auto errors = errorLines(result.termination.errors);
        const auto ended = std::ranges::find_if(errors, [&](const std::string& line) {
            return line.find("service process " + std::to_string(*service) + " ended with " + c.ending) !=
                   std::string::npos;
        });
        EXPECT_NE(ended, errors.end()) << allText(result);
    }
}

// A quit ends a run whose event the command never answers; without one, the end
// of input waits for the answer like for any other, until the timeout. Either way
// the event fails.
TEST(RunEndE2E, AnEventNeverAnsweredFailsAtTheQuitOrTheTimeout) {
    struct Case {
        std::string name;
        std::string input;
        std::string timeout;
        ValueMap exit;
    };
    const Case cases[] = {
        // Without the quit, the run would last until its timeout.
        {"quit", kWaitForRender + kLoop + kQuit, "120", {{"type", "exit"}, {"status", 1}, {"reason", "quit"}}},
        {"end of input", kWaitForRender + kLoop, "2", {{"type", "exit"}, {"status", 124}, {"reason", "timeout"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        auto result = runLauncher({"run", fixture("unanswered-action"), "--json", "--timeout", c.timeout}, c.input);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(Value(result.termination.status), c.exit.at("status")) << allText(result);
        ASSERT_GE(result.lines.size(), 3u) << result.termination.output;
        EXPECT_EQ(result.lines[0].at("type"), Value("render"));
        const auto last = result.lines.size() - 1;
        EXPECT_EQ(result.lines[last - 1], kLoopUnanswered) << result.termination.output;
        EXPECT_EQ(result.lines[last], c.exit);
        EXPECT_TRUE(result.linesOf("answer").empty()) << result.termination.output;
    }
}

// A quit ends the run soon, whatever the command does: its start still running
// (awaiting a timer, or a promise that never settles) or sending without pause.
// What is on its way when the quit comes still shows: a report of 10 MiB from a
// timer's script, which the service, stopped meanwhile, sends after the quit.
struct QuitCase {
    std::string name;
    std::vector<std::string> arguments;
    // The input before the quit: each line is sent once a line of the given type
    // has shown (at once without one); an empty line is only waited for.
    std::vector<std::pair<std::string, std::string>> before;
    // The service is stopped while the quit comes and for a second after.
    bool holdService = false;
    // The report of 10 MiB makes the engine collect.
    bool collects = false;
    std::optional<std::size_t> exceptionMessageSize;
    int status = 0;
    // How soon after the quit the run has ended; a quit waits a few seconds at
    // most, and a busy machine may stretch that.
    std::optional<std::chrono::seconds> within = std::chrono::seconds(30);
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class QuitE2E : public testing::TestWithParam<QuitCase> {};

TEST_P(QuitE2E, EndsTheRunSoonAndShowsWhatIsOnItsWay) {
    const auto& c = GetParam();
    if (c.collects) {
        KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    }
    std::vector<std::string> arguments{"run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Far beyond what a quit may take: a run that reaches it was held.
    for (auto option : {"--json", "--timeout", "120"})
        arguments.push_back(option);
    LauncherProcess launcher(arguments);
    for (const auto& [awaited, line] : c.before) {
        if (!awaited.empty()) {
            ASSERT_TRUE(launcher.nextLine(awaited, 60s)) << testing::PrintToString(launcher.output());
        }
        if (!line.empty()) launcher.send(line);
    }
    std::optional<pid_t> service;
    if (c.holdService) {
        auto services = childProcesses(launcher.pid());
        ASSERT_EQ(services.size(), 1u);
        service = services[0];
        ASSERT_EQ(::kill(*service, SIGSTOP), 0);
    }
    const auto quit = std::chrono::steady_clock::now();
    launcher.send(R"({"event": "quit"})");
    if (service) {
        std::this_thread::sleep_for(1s);
        // A launcher that did not wait has ended its service already.
        ::kill(*service, SIGCONT);
    }

    if (c.exceptionMessageSize) {
        auto exception = launcher.nextLine("exception", 60s);
        ASSERT_TRUE(exception) << testing::PrintToString(launcher.output());
        const auto* message = exception->at("message").asString();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->size(), *c.exceptionMessageSize);
    }
    auto exit = launcher.nextLine("exit", 100s);
    ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
    EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", c.status}, {"reason", "quit"}}));
    if (c.within) {
        EXPECT_LT(std::chrono::steady_clock::now() - quit, *c.within);
    }
    EXPECT_EQ(launcher.wait().status, c.status);
}

const std::string kStillRunning = fixture("still-running");

INSTANTIATE_TEST_SUITE_P(Commands, QuitE2E,
                         testing::Values(QuitCase{.name = "StartAwaitingATimer",
                                                  .arguments = {kStillRunning, "--command", "awaits-timer"},
                                                  .before = {{"log", R"({"event": "wait", "for": 300})"}}},
                                         QuitCase{.name = "ViewStartNeverSettling",
                                                  .arguments = {kStillRunning, "--command", "never-settles"}},
                                         QuitCase{.name = "LoggingWithoutPause",
                                                  .arguments = {kStillRunning, "--command", "logs-forever"},
                                                  .before = {{"log", ""}, {"log", ""}}},
                                         // The timer logs, then works for a while before it throws: the service is
                                         // stopped before its report can have been sent, and goes on after the quit.
                                         QuitCase{
                                             .name = "ExceptionOnItsWay",
                                             .arguments = {fixture("unanswered-action")},
                                             .before = {{"", R"({"event": "wait", "for": "render"})"},
                                                        {"", R"({"event": "action", "title": "Throw later"})"},
                                                        {"answer", ""},
                                                        {"log", ""}},
                                             .holdService = true,
                                             .collects = true,
                                             .exceptionMessageSize = 6 + 10 * 1024 * 1024,
                                             .status = 1,
                                             // Showing a report of 20 MiB takes the launcher long on a busy machine.
                                             .within = std::nullopt}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

} // namespace
} // namespace kolvane::test
