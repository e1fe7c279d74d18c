// Recovery from a lost service, through the real `kolvane run --json` and the
// real service: each test kills the service at a moment that the command or the
// test server announces.
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "LauncherProcess.hpp"
#include "ServiceKiller.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/ScopedUserDefault.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <unistd.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";

std::string fixture(std::string_view name) {
    return (kFixtures / name).string();
}

// A ping timeout that a service meets while it starts, even a sanitized one on a
// busy machine (which took more than 0.3 s): shorter ones end such a service as lost.
constexpr double kStartingPingTimeout = 2;

auto isType(std::string type) {
    return [type = std::move(type)](const ValueMap& line) { return line.at("type") == Value(type); };
}

// The one service of the launcher, once it runs.
std::optional<pid_t> serviceOf(const LauncherProcess& launcher) {
    std::vector<pid_t> services;
    if (!waitFor([&] { return (services = childProcesses(launcher.pid())).size() == 1; })) return std::nullopt;
    return services[0];
}

template <typename Test> std::vector<ValueMap> linesOf(const std::vector<std::string>& output, Test test) {
    std::vector<ValueMap> found;
    for (const auto& text : output) {
        auto value = Value::fromJSON(text);
        if (value && value->isMap() && test(*value->asMap())) found.push_back(*value->asMap());
    }
    return found;
}

TEST(RecoveryE2E, RestartsOfAServiceThatKeepsDyingBackOffAcrossLosses) {
    // The command logs each time it is loaded; the test kills every service that
    // loaded it, soon after the service greeted the launcher.
    LauncherProcess launcher({"run", fixture("show-detail"), "--json", "--timeout", "60"});
    ServiceKiller killer(launcher);
    ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());

    // The first restart after a service that was up runs at once; the later
    // ones wait at least 0.5 s, 1 s and 2 s although each new service greeted.
    const double least[] = {0, 0.5, 1, 2};
    for (double wait : least) {
        SCOPED_TRACE(killer.count());
        ASSERT_TRUE(killer.kill());
        const auto killedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count();
        EXPECT_GE(waited, wait);
    }

    launcher.send(R"({"event": "quit"})");
    ASSERT_TRUE(launcher.nextLine("exit")) << testing::PrintToString(launcher.output());
    launcher.wait();
    // One toast per loss.
    EXPECT_EQ(linesOf(launcher.output(), ServiceKiller::isLossToast).size(), killer.count())
        << testing::PrintToString(launcher.output());
}

TEST(RecoveryE2E, ACommandLostWithItsServiceEndsTheRunAsFailedAtOnce) {
    // Each command leaves work running that would hold the run for an hour.
    for (std::string command : {"timer", "request"}) {
        SCOPED_TRACE(command);
        HTTPTestServer server;
        server.route("/slow", HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::never});
        LauncherProcess launcher({"run", fixture("lost-work"), "--command", command, "--json", "--timeout", "60",
                                  "--pref", "port=" + std::to_string(server.port())});
        launcher.closeInput();
        if (command == "timer")
            ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
        else
            ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));

        ServiceKiller killer(launcher);
        ASSERT_TRUE(killer.kill());
        // Well before the timeout.
        auto exit = launcher.nextLine("exit", 30s);
        ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
        EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
        EXPECT_EQ(linesOf(launcher.output(), ServiceKiller::isLossToast).size(), 1u)
            << testing::PrintToString(launcher.output());
        EXPECT_EQ(launcher.wait().status, 1);
    }
}

// An extension with the scripts of the "lost-modes" fixture (`show` renders a
// view, `count` has none) and its commands listed in the given order, under a
// name of its own, so that its local storage starts empty.
fs::path lostModesExtension(const fs::path& folder, const std::vector<std::string>& order) {
    static int made = 0;
    const std::string name = "lost-modes-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    std::string commands;
    for (const auto& command : order) {
        const bool view = command == "show";
        commands += std::string(commands.empty() ? "" : ", ") + R"({"name": ")" + command + R"(", "title": ")" +
                    command + R"(", "description": "", "mode": ")" + (view ? "view" : "no-view") + R"("})";
    }
    const fs::path extension = folder / name;
    fs::create_directories(extension);
    writeFile(extension / "package.json", R"({"name": ")" + name + R"(", "title": "Lost Modes", "description": "",
        "icon": "icon.png", "commands": [)" + commands +
                                              "]}");
    for (const auto& command : order)
        fs::copy_file(kFixtures / "lost-modes" / (command + ".js"), extension / (command + ".js"));
    return extension;
}

// What happens to a command lost with its service depends on its own mode, not
// on the mode of the command that its manifest lists first: a view is loaded
// again and shows again; a command without a view is not, so what it did (a
// count in local storage, a toast) is done once, and the run ends as failed.
TEST(RecoveryE2E, ALostCommandIsRecoveredByItsOwnModeWhereverItsManifestListsIt) {
    struct Case {
        std::vector<std::string> order;
        std::string command;
    };
    const Case cases[] = {
        {{"show", "count"}, "count"},
        {{"count", "show"}, "show"},
        {{"show", "count"}, "show"},
        {{"count", "show"}, "count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order[0] + ", " + c.order[1] + ": " + c.command);
        TemporaryDirectory folder;
        const auto extension = lostModesExtension(folder.path(), c.order);
        const bool view = c.command == "show";
        LauncherProcess launcher({"run", extension.string(), "--command", c.command, "--json", "--timeout", "40"});
        // The view's run lasts while input is open; the other's, while its timer runs.
        if (!view) launcher.closeInput();
        ASSERT_TRUE(launcher.nextLine(view ? "render" : "log")) << testing::PrintToString(launcher.output());
        if (view) {
            // An event is answered only once the load has been: the loss then cuts no load short.
            launcher.send(R"({"event": "action", "title": "Done"})");
            ASSERT_TRUE(launcher.nextLine("answer")) << testing::PrintToString(launcher.output());
        }
        ServiceKiller killer(launcher);
        ASSERT_TRUE(killer.kill());
        if (view) {
            auto reloaded = launcher.nextLine("render");
            ASSERT_TRUE(reloaded) << testing::PrintToString(launcher.output());
            EXPECT_EQ(reloaded->at("markdown"), Value("# Load 2"));
            launcher.closeInput();
        }

        auto exit = launcher.nextLine("exit", 30s);
        ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
        EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", view ? 0 : 1}, {"reason", "finished"}}));
        const auto output = launcher.output();
        EXPECT_EQ(linesOf(output, ServiceKiller::isLossToast).size(), 1u) << testing::PrintToString(output);
        // The other may be lost before its load is answered, which fails it as much.
        if (view) {
            EXPECT_EQ(linesOf(output, isType("error")), std::vector<ValueMap>{}) << testing::PrintToString(output);
        }
        std::vector<Value> titles;
        for (const auto& toast : linesOf(output, isType("toast")))
            if (!ServiceKiller::isLossToast(toast) && toast.at("action") == Value("show"))
                titles.push_back(toast.at("title"));
        const std::vector<Value> expected =
            view ? std::vector<Value>{Value("Load 1"), Value("Load 2")} : std::vector<Value>{Value("Run 1")};
        EXPECT_EQ(titles, expected) << testing::PrintToString(output);
        EXPECT_EQ(linesOf(output, isType("render")).size(), view ? 2u : 0u) << testing::PrintToString(output);
        EXPECT_EQ(launcher.wait().status, view ? 0 : 1);
    }
}

// A view event whose handler went with its service was never answered: it fails
// with its line, and so does the run, however the service was lost.
TEST(RecoveryE2E, AnEventCutOffByALostServiceFails) {
    struct Case {
        std::string action;
        // Lost at the memory limit, else killed.
        bool memoryLimit;
    };
    for (const Case& c : {Case{"Slow", false}, Case{"Hog", true}}) {
        SCOPED_TRACE(c.action);
#if defined(__SANITIZE_THREAD__)
        // The engine's collections cannot stop other threads there: a hog may never reach the limit.
        if (c.memoryLimit) continue;
#endif
        std::optional<ScopedUserDefault> memory;
        if (c.memoryLimit) memory.emplace(CommandHostSettings::kMemoryLimitKey, Value(400));
        TemporaryDirectory folder;
        const auto extension = lostModesExtension(folder.path(), {"show"});
        LauncherProcess launcher({"run", extension.string(), "--json", "--timeout", "60"});
        ASSERT_TRUE(launcher.nextLine("render")) << testing::PrintToString(launcher.output());
        launcher.send(R"({"event": "action", "title": ")" + c.action + R"("})");
        // The handler runs.
        ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
        if (!c.memoryLimit) {
            ServiceKiller killer(launcher);
            ASSERT_TRUE(killer.kill());
        }
        ASSERT_TRUE(launcher.nextLine(ServiceKiller::isLossToast, 60s)) << testing::PrintToString(launcher.output());
        launcher.send(R"({"event": "quit"})");

        auto exit = launcher.nextLine("exit", 30s);
        ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
        EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "quit"}}));
        const auto output = launcher.output();
        EXPECT_EQ(
            linesOf(output, isType("error")),
            (std::vector<ValueMap>{{{"type", "error"},
                                    {"source", "event"},
                                    {"event", "action"},
                                    {"line", 1},
                                    {"message", "The command host was lost before the command answered the event"}}}))
            << testing::PrintToString(output);
        EXPECT_EQ(linesOf(output, isType("answer")), std::vector<ValueMap>{}) << testing::PrintToString(output);
        EXPECT_EQ(launcher.wait().status, 1);
    }
}

TEST(RecoveryE2E, AViewCommandWhoseLoadIsCutShortShowsTheToastAndItsReloadedView) {
    // The first load waits for a request that the server never answers; the
    // reload's request is answered, slowly enough that a run that did not wait
    // for the reloaded view would have ended before it.
    HTTPTestServer server;
    std::atomic<int> requests{0};
    server.route("/items.json", [&](const HTTPTestRequest&) {
        if (requests++ == 0) return HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::never};
        return HTTPTestResponse{.body = R"({"title": "Stock", "items": [{"name": "apples", "count": 3}]})",
                                .delivery = HTTPTestResponse::Delivery::trickle,
                                .interval = 20ms};
    });
    LauncherProcess launcher(
        {"run", fixture("fetch-json"), "--json", "--timeout", "60", "--pref", "port=" + std::to_string(server.port())});
    launcher.closeInput();
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    ServiceKiller killer(launcher);
    ASSERT_TRUE(killer.kill());

    auto exit = launcher.nextLine("exit", 30s);
    ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
    // The load cut short counts as failed, though the view shows again.
    EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
    const auto output = launcher.output();
    EXPECT_EQ(linesOf(output, ServiceKiller::isLossToast).size(), 1u) << testing::PrintToString(output);
    auto errors = linesOf(output, isType("error"));
    EXPECT_EQ(errors, (std::vector<ValueMap>{{{"type", "error"},
                                              {"source", "load"},
                                              {"message", "The command host ended while the command was loading"}}}))
        << testing::PrintToString(output);
    auto renders = linesOf(output, isType("render"));
    ASSERT_EQ(renders.size(), 1u) << testing::PrintToString(output);
    EXPECT_EQ(renders[0].at("markdown"), Value("# Stock (200)\n- apples: 3"));
    EXPECT_EQ(launcher.wait().status, 1);
}

// A service that stops answering (here stopped with SIGSTOP while the load waits
// for its request) is a loss like a crash: the launcher ends it, shows the toast
// and reloads the view in a new service.
TEST(RecoveryE2E, AStoppedServiceIsEndedAndReplacedAsALostOne) {
    ScopedUserDefault pingTimeout(CommandHostSettings::kPingTimeoutKey, Value(kStartingPingTimeout));
    HTTPTestServer server;
    std::atomic<int> requests{0};
    server.route("/items.json", [&](const HTTPTestRequest&) {
        if (requests++ == 0) return HTTPTestResponse{.delivery = HTTPTestResponse::Delivery::never};
        return HTTPTestResponse{.body = R"({"title": "Stock", "items": [{"name": "apples", "count": 3}]})"};
    });
    LauncherProcess launcher(
        {"run", fixture("fetch-json"), "--json", "--timeout", "60", "--pref", "port=" + std::to_string(server.port())});
    launcher.closeInput();
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    const auto stopped = serviceOf(launcher);
    ASSERT_TRUE(stopped);
    ASSERT_EQ(::kill(*stopped, SIGSTOP), 0);

    auto exit = launcher.nextLine("exit", 30s);
    ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
    EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
    const auto output = launcher.output();
    EXPECT_EQ(linesOf(output, ServiceKiller::isLossToast).size(), 1u) << testing::PrintToString(output);
    auto renders = linesOf(output, isType("render"));
    ASSERT_EQ(renders.size(), 1u) << testing::PrintToString(output);
    EXPECT_EQ(renders[0].at("markdown"), Value("# Stock (200)\n- apples: 3"));
    EXPECT_EQ(launcher.wait().status, 1);
    EXPECT_TRUE(waitFor([&] { return hasEnded(*stopped); }, 10s));
}

// A script that runs long keeps the service busy on its command's lane only:
// the service still answers pings, so it is not taken for lost.
TEST(RecoveryE2E, AServiceBusyWithALongScriptIsNotTakenForLost) {
    ScopedUserDefault pingTimeout(CommandHostSettings::kPingTimeoutKey, Value(kStartingPingTimeout));
    // The launcher pings every half timeout: a service that answered no ping behind
    // the script would be ended one timeout and two pings into it, well before it stops.
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(3 * kStartingPingTimeout));
    // The engine counts the limit in the script's processor time, which a busy
    // machine stretches to several times as long: the run must not end first.
    auto result = runLauncher({"run", fixture("endless-loop"), "--json", "--timeout", "90"});
    EXPECT_EQ(result.termination.status, 1) << result.termination.output << result.termination.errors;
    EXPECT_EQ(result.linesOf("toast"), std::vector<ValueMap>{}) << result.termination.output;
    EXPECT_EQ(result.termination.errors.find("has not answered"), std::string::npos) << result.termination.errors;
    EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}))
        << result.termination.output;
}

// A launcher that ends while its service is stopped does not leave it behind:
// a stopped process acts on no SIGTERM until it is continued.
TEST(RecoveryE2E, AStoppedServiceEndsWithItsLauncher) {
    LauncherProcess launcher({"run", fixture("stuck-timer"), "--json", "--timeout", "60"});
    ASSERT_TRUE(launcher.nextLine("log")) << testing::PrintToString(launcher.output());
    const auto service = serviceOf(launcher);
    ASSERT_TRUE(service);
    ASSERT_EQ(::kill(*service, SIGSTOP), 0);
    launcher.send(R"({"event": "quit"})");
    launcher.wait();
    EXPECT_TRUE(waitFor([&] { return hasEnded(*service); }, 10s));
    // Not left stopped for whoever runs the tests.
    if (!hasEnded(*service)) ::kill(*service, SIGKILL);
}

} // namespace
} // namespace kolvane::test
