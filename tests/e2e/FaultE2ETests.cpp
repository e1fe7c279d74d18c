// Faults injected into whole runs of the real `kolvane run --json` and the real
// service: the service killed with SIGKILL at random moments inside each kind
// of work, and a service that cannot be started at all.
//
// The moments come from a seed, printed with every failure; the environment
// variable KOLVANE_FAULT_SEED sets it to repeat a run, and KOLVANE_FAULT_RUNS
// the number of runs of each kind (3 by default).
#include "LauncherProcess.hpp"
#include "ServiceKiller.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/RecordingApplication.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <thread>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/fault-points";

unsigned environmentNumber(const char* name, unsigned otherwise) {
    const char* text = std::getenv(name);
    if (!text || !*text) return otherwise;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

std::uint32_t faultSeed() {
    return environmentNumber("KOLVANE_FAULT_SEED", std::random_device{}());
}

std::string text(const ValueMap& line, const std::string& key) {
    const auto found = line.find(key);
    return found != line.end() && found->second.asString() ? *found->second.asString() : std::string();
}

std::vector<ValueMap> parsed(const std::vector<std::string>& output) {
    std::vector<ValueMap> lines;
    for (const auto& line : output) {
        auto value = Value::fromJSON(line);
        EXPECT_TRUE(value && value->isMap()) << "not a JSON object: " << line;
        if (value && value->isMap()) lines.push_back(*value->asMap());
    }
    return lines;
}

// What the fixture stores under `item` ("<key>.<n>"), as its JSON text.
std::optional<std::string> storedValue(const std::string& item) {
    const auto dot = item.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const auto key = item.substr(0, dot);
    const auto n = std::strtoul(item.c_str() + dot + 1, nullptr, 10);
    return R"({"key":")" + key + R"(","n":)" + std::to_string(n) + R"(,"text":")" + std::string(n * 13, 'v') + "\"}";
}

// One kind of work that the fixture logs as "step <kind>" when it begins it;
// the service is killed up to `within` after that.
struct Step {
    std::string kind;
    std::chrono::milliseconds within;
};

// How a step shows in test names and failure messages.
void PrintTo(const Step& step, std::ostream* out) {
    *out << step.kind << " within " << step.within.count() << " ms";
}

class ServiceKilledE2E : public testing::TestWithParam<Step> {
  protected:
    // Runs the fixture's view once, killing its service inside the step, and
    // checks what the run showed; notes the items whose writes were answered.
    void runKilled(std::mt19937& random) {
        const auto& step = GetParam();
        const auto delay =
            std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, step.within.count())(random));
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " ms after step " + step.kind);

        // The input stays open until the service is killed: the run cannot end before.
        LauncherProcess launcher({"run", kFixture.string(), "--command", "work", "--json", "--timeout", "60", "--pref",
                                  "port=" + std::to_string(server.port())});
        const auto began = launcher.nextLine([&](const ValueMap& line) {
            return line.at("type") == Value("log") && text(line, "message") == "step " + step.kind;
        });
        EXPECT_TRUE(began) << testing::PrintToString(launcher.output());
        // The random moment inside the step: what follows waits for conditions, never for this.
        std::this_thread::sleep_for(delay);
        ServiceKiller killer(launcher);
        EXPECT_TRUE(killer.kill());
        launcher.closeInput();

        // Well before the run's own timeout: nothing waits for what the lost service held.
        const auto exit = launcher.nextLine("exit", 50s);
        const auto termination = launcher.wait();
        const auto output = launcher.output();
        [&] {
            ASSERT_TRUE(exit) << "the run did not end: " << testing::PrintToString(output);
            const auto lines = parsed(output);
            std::vector<std::string> stored;
            std::size_t toasts = 0, lossAt = lines.size(), lastDone = 0;
            bool loadFailed = false;
            for (std::size_t index = 0; index < lines.size(); ++index) {
                const auto& line = lines[index];
                const auto type = text(line, "type");
                if (ServiceKiller::isLossToast(line)) {
                    ++toasts;
                    lossAt = std::min(lossAt, index);
                } else if (type == "render" && text(line, "markdown").starts_with("done ")) {
                    lastDone = index;
                } else if (type == "log" && text(line, "message").starts_with("stored ")) {
                    stored.push_back(text(line, "message").substr(7));
                } else if (type == "error") {
                    // The only error a lost service may cause: the load it cut short.
                    EXPECT_EQ(line, (ValueMap{{"type", "error"},
                                              {"source", "load"},
                                              {"message", "The command host ended while the command was loading"}}));
                    loadFailed = true;
                } else {
                    EXPECT_NE(type, "exception") << Value(line).description();
                    EXPECT_NE(type, "renderError") << Value(line).description();
                    if (type == "log") {
                        EXPECT_FALSE(text(line, "message").starts_with("failed")) << text(line, "message");
                    }
                }
            }
            EXPECT_EQ(toasts, 1u) << testing::PrintToString(output);
            // The reloaded view wrote all of its items, whatever the first load managed.
            EXPECT_GE(stored.size(), 20u) << testing::PrintToString(output);
            // The view was loaded again after the loss and did all of its work.
            EXPECT_GT(lastDone, lossAt) << testing::PrintToString(output);
            // Failed exactly when the load was cut short.
            const int status = loadFailed ? 1 : 0;
            EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", status}, {"reason", "finished"}}));
            EXPECT_EQ(termination.status, status);
            answered.insert(answered.end(), stored.begin(), stored.end());
        }();
    }

    // What a later run of the fixture's "check" reads back: every answered write, intact.
    void checkStorage() {
        auto result = runLauncher({"run", kFixture.string(), "--command", "check", "--json"});
        ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
        ASSERT_EQ(result.linesOf("render").size(), 1u) << result.termination.output;
        const auto logs = result.linesOf("log");
        ASSERT_EQ(logs.size(), 1u) << result.termination.output;
        auto items = Value::fromJSON(text(logs[0], "message"));
        ASSERT_TRUE(items && items->isMap()) << result.termination.output;
        for (const auto& item : answered) {
            SCOPED_TRACE(item);
            const auto* value = items->find(item);
            ASSERT_TRUE(value) << "an answered write is missing";
            EXPECT_EQ(*value, Value(*storedValue(item)));
        }
        // Writes cut short by the loss may have landed or not, but never damaged.
        for (const auto& [item, value] : *items->asMap()) {
            SCOPED_TRACE(item);
            const auto expected = storedValue(item);
            ASSERT_TRUE(expected);
            EXPECT_EQ(value, Value(*expected));
        }
    }

    void SetUp() override {
        server.route("/slow", HTTPTestResponse{.body = std::string(12, 's'),
                                               .delivery = HTTPTestResponse::Delivery::trickle,
                                               .interval = 20ms});
    }

    HTTPTestServer server;
    std::vector<std::string> answered;
};

TEST_P(ServiceKilledE2E, TheRunRecoversAndKeepsEveryAnsweredWrite) {
    const auto seed = faultSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (KOLVANE_FAULT_SEED=" + std::to_string(seed) + " repeats it)");
    std::mt19937 random(seed);
    const auto runs = environmentNumber("KOLVANE_FAULT_RUNS", 3);
    for (unsigned run = 0; run < runs && !HasFatalFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        runKilled(random);
    }
    checkStorage();
}

INSTANTIATE_TEST_SUITE_P(Steps, ServiceKilledE2E,
                         testing::Values(Step{"load", 250ms}, Step{"render", 60ms}, Step{"request", 300ms},
                                         Step{"timer", 150ms}, Step{"storage", 120ms}),
                         [](const testing::TestParamInfo<Step>& info) { return info.param.kind; });

// A copy of `kolvane` in a folder of its own, beside which the test puts the
// service it starts: none, or what `makeService` writes there.
class LauncherCopy {
  public:
    explicit LauncherCopy(const std::function<void(const fs::path&)>& makeService) {
        fs::copy_file(launcherExecutable(), launcher());
        const auto bundle = launcherExecutable().parent_path() / "KolvaneCommands_KolvaneCommands.bundle";
        fs::create_directory_symlink(bundle, folder_.path() / bundle.filename());
        if (makeService) makeService(service());
    }

    fs::path launcher() const { return folder_.path() / "kolvane"; }
    fs::path service() const { return folder_.path() / "kolvane-command-host"; }

  private:
    TemporaryDirectory folder_;
};

// A service that cannot be started: the run ends with the documented status, the
// log says why, and the starts it tried are few (each is written down by the
// stand-in service, which ends at once).
TEST(UnstartableServiceE2E, EndsTheRunWithItsStatusAfterBoundedStarts) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> makeService;
        std::string command;
        int status;
        std::string reason;
        // Starts of the stand-in, at least and at most.
        std::size_t fewest, most;
        // In the launcher's log; "<service>" stands for the service's path.
        std::string logged;
    };
    const auto endsAtOnce = [](const fs::path& service) { fs::copy_file(recordArgumentsProgram(), service); };
    const std::vector<Case> cases = {
        {"missing", nullptr, "work", 1, "finished", 0, 0, "The command host <service> is not an executable file"},
        {"not executable",
         [](const fs::path& service) {
             writeFile(service, "#!/bin/false\n");
             fs::permissions(service, fs::perms::owner_read | fs::perms::owner_write);
         },
         "work", 1, "finished", 0, 0, "The command host <service> is not an executable file"},
        // A command without a view is lost with the service that its load started.
        {"ends at once, a command without a view", endsAtOnce, "timer", 1, "finished", 1, 3,
         "ended with exit status 0"},
        // A view waits for its reload, which each new service cuts short again:
        // restarts back off (at once, then after 0.5, 1 and 2 s) until the timeout.
        {"ends at once, a view", endsAtOnce, "work", 124, "timeout", 3, 6, "ended with exit status 0"},
    };
    const auto lostWork = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/lost-work";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory records;
        ScopedEnvironment environment;
        environment.set("KOLVANE_RECORD_TO", (records.path() / "starts").string());
        LauncherCopy copy(c.makeService);
        const auto folder = c.command == "work" ? kFixture : lostWork;
        auto result = runLauncher(copy.launcher(), {"run", folder.string(), "--command", c.command, "--json",
                                                    "--timeout", "4", "--pref", "port=1"});
        const auto all = result.termination.output + result.termination.errors;
        EXPECT_EQ(result.termination.status, c.status) << all;
        ASSERT_FALSE(result.lines.empty()) << all;
        EXPECT_EQ(result.lines.back(), (ValueMap{{"type", "exit"}, {"status", c.status}, {"reason", c.reason}}));
        const auto errors = result.linesOf("error");
        ASSERT_FALSE(errors.empty()) << all;
        // A service that never starts leaves no connection; one that ends at once cuts the load short.
        const std::string loadError =
            c.most == 0 ? "Command host not connected" : "The command host ended while the command was loading";
        EXPECT_EQ(errors.front(), (ValueMap{{"type", "error"}, {"source", "load"}, {"message", loadError}})) << all;
        auto logged = c.logged;
        if (const auto at = logged.find("<service>"); at != std::string::npos)
            logged.replace(at, 9, copy.service().string());
        EXPECT_NE(result.termination.errors.find(logged), std::string::npos) << all;
        const auto starts = recordedLaunches(records.path() / "starts").size();
        EXPECT_GE(starts, c.fewest) << all;
        EXPECT_LE(starts, c.most) << all;
    }
}

} // namespace
} // namespace kolvane::test
