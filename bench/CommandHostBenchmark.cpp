// The launcher's view of the command host: the hub in this process with its real
// client, the real service as a child process, commands from real extension
// folders. Samples are taken per load (or per API call) and reported as the
// median and a tail percentile in microseconds, or as resident memory.
//
// - ColdStart: a fresh service, the example "hello-world" loaded, until its first
//   render reaches the launcher's view. Its baseline, NodeStartPair, is a Node
//   parent forking a Node child until the child's first message arrives
//   (bench/node/start-pair.js), skipped where there is no `node`.
// - WarmLoad: the service already running with one command; a second command's
//   load until its first render.
// - JavaScriptAPIRoundTrip: a command that awaits "debug.ping" in a loop; time per
//   call, between two renders around the loop. Its baseline is the bare socket
//   pair of XPCBenchmark in the same run of scripts/bench. "/quiet": the same with
//   both sides logging warnings and errors only, so that the per-call debug and
//   info lines are not written.
// - ServiceMemory: the service's resident memory with 1, 10 and 50 commands loaded.
// - RenderLargeList: a command's list of 10,000 items; its first render, and a
//   render that changes one item's title after a search-text change, until the
//   view gets the state.
// - NodeListPair and NodeEchoPair: the same two things done by a Node parent and
//   the Node child it forks, talking over Node's IPC channel (bench/node), the
//   baselines of RenderLargeList and JavaScriptAPIRoundTrip. Skipped when `node`
//   is not installed (scripts/bootstrap --bench installs it).
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CommandToast.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "KolvaneKit/Logging/UserDefaults+Logging.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include "SilentAppManager.hpp"
#include "TemporaryExtension.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kService = KOLVANE_COMMAND_HOST;
const fs::path kHelloWorld = fs::path(KOLVANE_SOURCE_DIR) / "examples/hello-world";
const fs::path kNodePairs = fs::path(KOLVANE_SOURCE_DIR) / "bench/node";
constexpr auto kLimit = std::chrono::seconds(30);
constexpr int kPingsPerLoad = 2000;

// The median and the given percentile of the samples, as counters.
void report(benchmark::State& state, std::vector<double> samples, int percentile) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    auto index = std::min(samples.size() - 1, samples.size() * static_cast<std::size_t>(percentile) / 100);
    state.counters[fmt::format("p{}_us", percentile)] = samples[index];
    state.counters["samples"] = static_cast<double>(samples.size());
}

using bench::SilentAppManager;

// Looks at a render's state once it has been timed, on the queue that delivered it.
using Inspect = std::function<void(const KolvaneViewState&)>;

// Notes when each render arrives; renders come on the connection's queue.
class TimedView final : public KolvaneCommandView {
  public:
    explicit TimedView(Inspect inspect = nullptr) : inspect_(std::move(inspect)) {}

    void render(const KolvaneViewState& state) override {
        auto now = Clock::now();
        if (inspect_) inspect_(state);
        std::lock_guard lock(mutex_);
        renders_.push_back(now);
    }
    void render(ErrorPtr) override {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return renders_.size();
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    Clock::time_point at(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return renders_.at(index);
    }

  private:
    const Inspect inspect_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> renders_; // guarded by mutex_
    bool failed_ = false;                    // guarded by mutex_
};

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The package of the extension in `folder` under its own name, so that many can
// load side by side from one folder.
std::optional<ExtensionPackage> packageOf(const fs::path& folder, const std::string& name, const std::string& command) {
    auto manifest = ExtensionManifest::fromJSON(readFile(folder / "package.json"));
    if (!manifest) return std::nullopt;
    manifest->name = name;
    return ExtensionPackage(ExtensionId(name, std::nullopt), URL::fileURL(folder, true), std::move(*manifest),
                            ExtensionLaunchCommand(ExtensionId(name, command, std::nullopt), std::nullopt));
}

// The hub with a real client whose service starts at the first load.
class Host {
  public:
    explicit Host(const fs::path& service = kService) {
        UserDefaults::setStandardForTesting(defaults_);
        drainMainQueue(); // this thread is the main thread from now on
        hub_->configure(std::make_shared<SilentAppManager>(), nullptr,
                        XPCCommandAPIClient::factory({.serviceExecutable = service}));
    }
    ~Host() {
        hub_->resetForTesting();
        drainMainQueue();
        UserDefaults::setStandardForTesting(nullptr);
    }

    // Loads the command and waits for `renders` renders of its view; the view, or
    // null when the load failed or the renders did not come in time.
    std::shared_ptr<TimedView> load(const ExtensionPackage& package, std::size_t renders = 1,
                                    Inspect inspect = nullptr) {
        auto view = std::make_shared<TimedView>(std::move(inspect));
        // The answer may come after the renders, when this has returned.
        auto answer = std::make_shared<std::optional<bool>>();
        hub_->loadCommand(package, view, [answer](Result<ExtensionPackage> result) { *answer = result.has_value(); });
        auto failed = [&] { return view->failed() || *answer == false; };
        bool done = drainMainQueueUntil([&] { return failed() || view->count() >= renders; }, kLimit);
        if (!done || failed()) return nullptr;
        return view;
    }

    void unload(const ExtensionPackage& package) {
        auto answered = std::make_shared<bool>(false);
        hub_->unloadCommand(package.launchCommand->id, [answered](Result<Unit>) { *answered = true; });
        drainMainQueueUntil([&] { return *answered; }, kLimit);
    }

    std::optional<pid_t> servicePid() const {
        auto client = std::dynamic_pointer_cast<XPCCommandAPIClient>(hub_->commandClient());
        return client ? client->serviceProcessIdentifier() : std::nullopt;
    }

  private:
    const std::shared_ptr<KolvaneAPI>& hub_ = KolvaneAPI::shared();
    std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
};

void ColdStart(benchmark::State& state) {
    auto package = packageOf(kHelloWorld, "hello-world", "hello");
    if (!package) return state.SkipWithError("the example's manifest did not read");
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        Host host;
        auto view = host.load(*package);
        if (!view) {
            state.SkipWithError("the example did not render");
            break;
        }
        // The service's end (when the host goes) is not part of its start.
        samples.push_back(std::chrono::duration<double, std::micro>(view->at(0) - start).count());
    }
    report(state, std::move(samples), 95);
    state.SetLabel("baseline=NodeStartPair goal=<=35ms,ratio<=0.15");
}
BENCHMARK(ColdStart)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void WarmLoad(benchmark::State& state) {
    Host host;
    auto first = packageOf(kHelloWorld, "hello-world", "hello");
    if (!first || !host.load(*first)) return state.SkipWithError("the first command did not render");
    std::vector<double> samples;
    int count = 0;
    for (auto _ : state) {
        auto package = packageOf(kHelloWorld, fmt::format("hello-world-{}", ++count), "hello");
        auto start = Clock::now();
        auto view = package ? host.load(*package) : nullptr;
        if (!view) {
            state.SkipWithError("the second command did not render");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(view->at(0) - start).count());
        host.unload(*package);
    }
    report(state, std::move(samples), 95);
    state.SetLabel("goal=<=3ms");
}
BENCHMARK(WarmLoad)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::TemporaryExtension;

const std::string kPingScript = fmt::format(R"(
var kolvane = require("kolvane-commands");
function show(text) {{
    return kolvane.call("ui", "render", {{
        model: {{kind: "detailView", nodeId: "n", path: "/", markdown: text}}, patch: []}});
}}
exports.default = async () => {{
    await show("start");
    for (let i = 0; i < {}; i++) await kolvane.call("debug", "ping", {{}});
    await show("end");
}};
)",
                                            kPingsPerLoad);

// For its lifetime, both sides log warnings and errors only: this process
// through its switches, the services it starts through standard user defaults
// of their own (XDG_CONFIG_HOME in a temporary folder). Made before its hub, while
// no other thread of the benchmark reads the environment.
class QuietLogs {
  public:
    QuietLogs() {
        std::string pattern = (fs::temp_directory_path() / "kolvane-bench-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        auto file = UserDefaults::standardFilePath();
        if (!file) return;
        fs::create_directories(file->parent_path());
        auto written = UserDefaults::persistent(*file)->set(
            kolvaneSimpleLoggerLevelKey, Value(std::int64_t{Logger::rawValue(Logger::Level::warning)}));
        if (!written) return;
        LoggingSwitches::overrideMinimumLevel(Logger::Level::warning);
        ready_ = true;
    }
    ~QuietLogs() {
        LoggingSwitches::resetForTesting();
        if (oldConfigHome_)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    bool ready() const { return ready_; }

  private:
    fs::path folder_;
    std::optional<std::string> oldConfigHome_;
    bool ready_ = false;
};

void JavaScriptAPIRoundTrip(benchmark::State& state, bool quiet) {
    TemporaryExtension extension(kPingScript);
    if (extension.folder().empty()) return state.SkipWithError("no temporary folder");
    std::optional<QuietLogs> quietLogs;
    if (quiet && !quietLogs.emplace().ready()) return state.SkipWithError("the quiet log level could not be set");
    Host host;
    std::vector<double> samples;
    int count = 0;
    for (auto _ : state) {
        auto package = packageOf(extension.folder(), fmt::format("pinger-{}", ++count), "main");
        auto view = package ? host.load(*package, 2) : nullptr;
        if (!view) {
            state.SkipWithError("the command did not finish its pings");
            break;
        }
        auto perCall = std::chrono::duration<double, std::micro>(view->at(1) - view->at(0)).count() / kPingsPerLoad;
        samples.push_back(perCall);
        state.SetIterationTime(perCall / 1e6);
        host.unload(*package);
    }
    report(state, std::move(samples), 95);
    state.SetLabel("baseline=NodeEchoPair goal=ratio<=0.7");
}
BENCHMARK_CAPTURE(JavaScriptAPIRoundTrip, verbose, false)->Iterations(10)->UseManualTime();
BENCHMARK_CAPTURE(JavaScriptAPIRoundTrip, quiet, true)->Iterations(10)->UseManualTime();

constexpr int kListItems = 10000;
constexpr int kChangedItem = 5000;

// A list of kListItems rows, each with a title, a subtitle, an accessory and an
// action panel, built by the API script's view builders. The navigation title
// carries the Date.now() taken just before the first render call; a search-text
// change renames one row through the view's state (a render whose patch is that
// one title).
const std::string kLargeListScript = fmt::format(R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {{
    let mark = 0;
    const view = kolvane.createView((state, view) => kolvane.List({{
        navigationTitle: "rendered at " + mark,
        onSearchTextChange: (text) => view.setState({{renamed: text}}),
        items: Array.from({{length: {0}}}, (_, i) => kolvane.List.Item({{
            id: "item-" + i,
            title: i === {1} && state.renamed ? state.renamed : "Item " + i,
            subtitle: "Subtitle of item " + i,
            accessoryTitle: String(i),
            actions: kolvane.ActionPanel({{items: [
                kolvane.Action({{title: "Open", onAction: () => {{}}}}),
                kolvane.Action({{title: "Copy", shortcut: {{modifiers: ["cmd"], key: "c"}}, onAction: () => {{}}}}),
            ]}}),
        }})),
    }}), {{renamed: ""}});
    mark = Date.now();
    await view.render();
}};
)",
                                                 kListItems, kChangedItem);

// What the large list's view saw of each render, noted on the connection's queue.
// Shared with the inspector, which a render still under way may be running.
class LargeListRenders : public std::enable_shared_from_this<LargeListRenders> {
  public:
    struct Seen {
        std::int64_t arrivedMs = 0; // the system clock, as Date.now() reads it
        std::optional<std::string> navigationTitle;
        std::optional<std::string> changedTitle;
        std::size_t items = 0;
        std::size_t patchOperations = 0;
        std::function<void(std::string)> onSearchTextChange;
    };

    Inspect inspector() {
        return [self = shared_from_this()](const KolvaneViewState& state) {
            Seen seen;
            seen.arrivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            seen.patchOperations = state.patch.operations.size();
            if (const auto* list = state.model.as<ListViewModel>()) {
                seen.navigationTitle = list->navigationTitle;
                seen.onSearchTextChange = list->onSearchTextChange;
                for (const auto& section : list->sections)
                    seen.items += section.items.size();
                if (!list->sections.empty() && list->sections.front().items.size() > kChangedItem)
                    seen.changedTitle = list->sections.front().items[kChangedItem].title;
            }
            std::lock_guard lock(self->mutex_);
            self->seen_.push_back(std::move(seen));
        };
    }
    Seen at(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return seen_.at(index);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_; // guarded by mutex_
};

enum class ListRender { first, oneItemChanged };

// A warm service loads the large list as a new command each iteration. The first
// render: from the command's Date.now() before its render call to the system
// clock when the view gets the state (millisecond resolution). The change: from
// the benchmark sending a search text through the list's closure to the view
// getting the state with the renamed row.
void RenderLargeList(benchmark::State& state, ListRender measured) {
    TemporaryExtension extension(kLargeListScript);
    if (extension.folder().empty()) return state.SkipWithError("no temporary folder");
    Host host;
    std::vector<double> samples;
    std::size_t patchOperations = 0;
    int count = 0;
    for (auto _ : state) {
        auto package = packageOf(extension.folder(), fmt::format("large-list-{}", ++count), "main");
        auto renders = std::make_shared<LargeListRenders>();
        auto view = package ? host.load(*package, 1, renders->inspector()) : nullptr;
        if (!view) return state.SkipWithError("the list did not render");
        auto first = renders->at(0);
        constexpr std::string_view prefix = "rendered at ";
        if (first.items != kListItems || !first.navigationTitle || !first.navigationTitle->starts_with(prefix) ||
            !first.onSearchTextChange)
            return state.SkipWithError("the first render is not the whole list");
        auto markMs = std::strtoll(first.navigationTitle->c_str() + prefix.size(), nullptr, 10);

        auto renamed = fmt::format("Renamed {}", count);
        auto start = Clock::now();
        first.onSearchTextChange(renamed);
        bool done = drainMainQueueUntil([&] { return view->failed() || view->count() >= 2; }, kLimit);
        if (!done || view->failed()) return state.SkipWithError("the change did not render");
        auto changed = renders->at(1);
        if (changed.changedTitle != renamed || changed.items != kListItems)
            return state.SkipWithError("the second render does not show the renamed row");
        patchOperations = changed.patchOperations;

        double sample = measured == ListRender::first
                            ? static_cast<double>(first.arrivedMs - markMs) * 1000.0
                            : std::chrono::duration<double, std::micro>(view->at(1) - start).count();
        samples.push_back(sample);
        state.SetIterationTime(sample / 1e6);
        host.unload(*package);
    }
    report(state, std::move(samples), 95);
    state.counters["items"] = kListItems;
    if (measured == ListRender::first) {
        state.SetLabel("baseline=NodeListPair/first goal=ratio<=0.5");
    } else {
        state.counters["patch_operations"] = static_cast<double>(patchOperations);
        state.SetLabel("baseline=NodeListPair/one_item_changed goal=ratio<=0.5");
    }
}
BENCHMARK_CAPTURE(RenderLargeList, first, ListRender::first)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(RenderLargeList, one_item_changed, ListRender::oneItemChanged)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// `node` from PATH, or absent.
std::optional<fs::path> nodeExecutable() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto end = rest.find(':');
        auto folder = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (folder.empty()) continue;
        auto candidate = fs::path(folder) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs one of the Node pairs with `iterations` iterations and reads the one line of
// JSON it prints; on failure, the benchmark is skipped with the reason.
std::optional<nlohmann::json> runNodePair(benchmark::State& state, std::string_view script, int iterations) {
    auto node = nodeExecutable();
    if (!node) {
        state.SkipWithError("node is not installed: scripts/bootstrap --bench installs it");
        return std::nullopt;
    }
    auto run = Process::run({.executablePath = node->string(),
                             .arguments = {(kNodePairs / script).string(), std::to_string(iterations)},
                             .standardError = Process::Stream::inherit});
    if (!run) {
        state.SkipWithError(("node did not start: " + run.error()->localizedDescription()).c_str());
        return std::nullopt;
    }
    if (!run->succeeded()) {
        state.SkipWithError(fmt::format("{} ended with {}", script, run->statusDescription()).c_str());
        return std::nullopt;
    }
    auto report = nlohmann::json::parse(run->output, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        state.SkipWithError(fmt::format("{} printed no report", script).c_str());
        return std::nullopt;
    }
    return report;
}

// The samples (microseconds) under `key` of a Node pair's report.
std::vector<double> samplesOf(const nlohmann::json& report, const char* key) {
    std::vector<double> samples;
    if (auto found = report.find(key); found != report.end() && found->is_array()) {
        for (const auto& sample : *found)
            if (sample.is_number()) samples.push_back(sample.get<double>());
    }
    return samples;
}

// The Node pair's run takes both the first render and the change: each benchmark
// reports one of them, with the median as the time of its one iteration.
void reportNodeSamples(benchmark::State& state, std::vector<double> samples, const std::string& what) {
    if (samples.empty()) return state.SkipWithError(fmt::format("the Node pair reported no {}", what).c_str());
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    for (auto _ : state)
        state.SetIterationTime(sorted[sorted.size() / 2] / 1e6);
    report(state, std::move(samples), 95);
}

void NodeListPair(benchmark::State& state, ListRender measured) {
    // One run of the pair gives both figures; the second benchmark takes what the first ran.
    static std::optional<nlohmann::json> run;
    if (!run) run = runNodePair(state, "list-pair.js", 20);
    if (!run) return;
    reportNodeSamples(state, samplesOf(*run, measured == ListRender::first ? "first" : "changed"),
                      measured == ListRender::first ? "first render" : "change");
    state.counters["items"] = kListItems;
}
BENCHMARK_CAPTURE(NodeListPair, first, ListRender::first)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(NodeListPair, one_item_changed, ListRender::oneItemChanged)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void NodeEchoPair(benchmark::State& state) {
    auto run = runNodePair(state, "echo-pair.js", 10);
    if (run) reportNodeSamples(state, samplesOf(*run, "perCall"), "round trips");
}
BENCHMARK(NodeEchoPair)->Iterations(1)->UseManualTime();

// A Node parent forking a Node child to its first message, 30 times in one run.
void NodeStartPair(benchmark::State& state) {
    auto run = runNodePair(state, "start-pair.js", 30);
    if (run) reportNodeSamples(state, samplesOf(*run, "samples_us"), "starts");
}
BENCHMARK(NodeStartPair)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

double residentMegabytes(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void ServiceMemory(benchmark::State& state) {
    // The resident memory by number of commands loaded; empty with the error when one failed.
    auto measure = [](std::map<int, double>& megabytes) -> std::string {
        Host host;
        int loaded = 0;
        for (int target : {1, 10, 50}) {
            for (; loaded < target; ++loaded) {
                auto package = packageOf(kHelloWorld, fmt::format("hello-world-{}", loaded), "hello");
                if (!package || !host.load(*package)) return "a command did not render";
            }
            auto pid = host.servicePid();
            if (!pid) return "no service process";
            megabytes[target] = residentMegabytes(*pid);
        }
        return {};
    };
    for (auto _ : state) {
        std::map<int, double> megabytes;
        if (auto error = measure(megabytes); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        for (const auto& [count, size] : megabytes)
            state.counters[fmt::format("rss_{}_commands_MB", count)] = size;
        state.counters["MB_per_more_command"] = (megabytes[50] - megabytes[1]) / 49.0;
    }
    state.SetLabel("goal=MB_per_more_command<=3");
}
BENCHMARK(ServiceMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One service loading and unloading a new command after the other, as a launcher
// that runs many commands for long does: the growth of its resident memory per
// pair, from after the first pairs (which grow the heaps to their working size)
// to the end. KOLVANE_SOAK_PAIRS sets the number of pairs (2,000 by default).
// Settings of the soak, from the environment: KOLVANE_SOAK_PAIRS (2,000 by
// default, at least 400); KOLVANE_SOAK_SAME=1 loads the same command every time
// instead of a new one; KOLVANE_SOAK_SERVICE runs another service executable
// (a script that execs a heap profiler on the real one); KOLVANE_SOAK_TRACE=N
// writes the service's resident memory to standard error every N pairs.
int soakSetting(const char* name, int otherwise) {
    const char* given = std::getenv(name);
    return given && *given ? std::atoi(given) : otherwise;
}

void LoadUnloadSoak(benchmark::State& state) {
    const int pairs = std::max(soakSetting("KOLVANE_SOAK_PAIRS", 2000), 400);
    const bool same = soakSetting("KOLVANE_SOAK_SAME", 0) != 0;
    const int trace = soakSetting("KOLVANE_SOAK_TRACE", 0);
    const char* service = std::getenv("KOLVANE_SOAK_SERVICE");
    // Measured from the end of the first fifth, when the engine's own caches have filled.
    const int warmUp = pairs / 5;
    const int middle = warmUp + (pairs - warmUp) / 2;
    for (auto _ : state) {
        Host host(service && *service ? fs::path(service) : kService);
        std::map<int, double> resident; // at warmUp, middle and the last pair
        const auto started = Clock::now();
        for (int index = 0; index < pairs; ++index) {
            auto package = packageOf(kHelloWorld, same ? "hello-world" : fmt::format("hello-world-{}", index), "hello");
            if (!package || !host.load(*package)) return state.SkipWithError("a command did not render");
            host.unload(*package);
            auto pid = host.servicePid();
            if (!pid) return state.SkipWithError("no service process");
            const int done = index + 1;
            if (done == warmUp || done == middle || done == pairs) resident[done] = residentMegabytes(*pid);
            if (trace > 0 && done % trace == 0)
                fmt::print(stderr, "soak: {} pairs, {:.1f} MiB, {:.0f} s\n", done, residentMegabytes(*pid),
                           std::chrono::duration<double>(Clock::now() - started).count());
        }
        auto perPair = [](double from, double to, int count) { return (to - from) * 1024 * 1024 / count; };
        state.counters["rss_start_MiB"] = resident[warmUp];
        state.counters["rss_end_MiB"] = resident[pairs];
        state.counters["bytes_per_pair"] = perPair(resident[warmUp], resident[pairs], pairs - warmUp);
        state.counters["bytes_per_pair_first_half"] = perPair(resident[warmUp], resident[middle], middle - warmUp);
        state.counters["bytes_per_pair_second_half"] = perPair(resident[middle], resident[pairs], pairs - middle);
        state.counters["pairs"] = pairs;
    }
}
BENCHMARK(LoadUnloadSoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kolvane
