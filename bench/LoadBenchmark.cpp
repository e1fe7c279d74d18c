// Load and soak: many commands at once, and single commands that run for long.
//
// - ConcurrentLoads: 50 commands loaded at once through one service (the hub in
//   this process with its real client, the real service), each making API calls
//   and then rendering a list; the time until every one has rendered, and the
//   service's peak resident memory.
// - ConcurrentRuns: 50 `kolvane run` processes started at once on the example
//   "hello-world", each with its own service; the time until all have ended, and
//   the peak memory of the launchers and of their services.
// - SoakRenderLargeList: one command re-renders a list of 10,000 items, one per
//   search-text change sent by the benchmark, for KOLVANE_SOAK_SECONDS (180 by
//   default); the slope of the service's resident memory over the soak.
// - SoakAPICalls: one command makes KOLVANE_SOAK_CALLS API calls (100,000 by
//   default) of several kinds, timers among them; the slope of the service's
//   resident memory over the calls.
// KOLVANE_SOAK_SAMPLES names a file to which each soak appends its samples, one
// "<benchmark> <seconds> <MiB>" line each.
// After each soak, with the command idle, the launcher's timers of the command
// still pending and its requests to the service still awaiting an answer are
// counted: every timer has fired or was cleared and every event was delivered,
// so any left is a leak.
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include "SilentAppManager.hpp"
#include "TemporaryExtension.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const fs::path kService = KOLVANE_COMMAND_HOST;
const fs::path kLauncher = KOLVANE_LAUNCHER;
const fs::path kHelloWorld = fs::path(KOLVANE_SOURCE_DIR) / "examples/hello-world";
constexpr int kConcurrent = 50;
constexpr auto kLimit = std::chrono::seconds(120);
// The part of a soak's samples left out of the slope: the first renders and calls
// grow the heaps to their working size.
constexpr double kWarmUpShare = 0.2;

// A positive whole number from the environment, or the default.
long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' && value > 0 ? value : fallback;
}

std::chrono::seconds soakDuration() {
    return std::chrono::seconds(environmentNumber("KOLVANE_SOAK_SECONDS", 180));
}

long soakCalls() {
    return environmentNumber("KOLVANE_SOAK_CALLS", 100000);
}

// A "Vm..." field of /proc/<pid>/status in MiB; absent once the process has gone.
std::optional<double> statusMiB(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return std::nullopt;
}

// The processes that `pid` started and has not reaped yet, whichever of its
// threads started them.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream file(task.path() / "children");
        for (pid_t child = 0; file >> child;)
            children.push_back(child);
    }
    return children;
}

// The least-squares slope of (seconds, MiB) samples, in MiB per minute, leaving
// out the warm-up share at the start.
double slopePerMinute(const std::vector<std::pair<double, double>>& samples) {
    auto first = samples.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(samples.size()) * kWarmUpShare);
    const auto n = static_cast<double>(samples.end() - first);
    if (n < 2) return 0;
    double sumT = 0, sumM = 0;
    for (auto it = first; it != samples.end(); ++it) {
        sumT += it->first;
        sumM += it->second;
    }
    const double meanT = sumT / n, meanM = sumM / n;
    double covariance = 0, variance = 0;
    for (auto it = first; it != samples.end(); ++it) {
        covariance += (it->first - meanT) * (it->second - meanM);
        variance += (it->first - meanT) * (it->first - meanT);
    }
    return variance > 0 ? covariance / variance * 60.0 : 0;
}

using bench::SilentAppManager;

// Keeps the newest list state a render brought and counts renders; renders come
// on the connection's queue.
class ListView final : public KolvaneCommandView {
  public:
    void render(const KolvaneViewState& state) override {
        std::lock_guard lock(mutex_);
        ++renders_;
        if (const auto* list = state.model.as<ListViewModel>()) {
            title_ = list->navigationTitle.value_or("");
            onSearchTextChange_ = list->onSearchTextChange;
        } else if (const auto* detail = state.model.as<DetailViewModel>()) {
            title_ = detail->markdown.value_or("");
        }
    }
    void render(ErrorPtr error) override {
        std::lock_guard lock(mutex_);
        failure_ = error ? error->localizedDescription() : "a render failed";
    }
    std::size_t renders() const {
        std::lock_guard lock(mutex_);
        return renders_;
    }
    std::string title() const {
        std::lock_guard lock(mutex_);
        return title_;
    }
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::function<void(std::string)> onSearchTextChange() const {
        std::lock_guard lock(mutex_);
        return onSearchTextChange_;
    }

  private:
    mutable std::mutex mutex_;
    std::size_t renders_ = 0;                             // guarded by mutex_
    std::string title_;                                   // guarded by mutex_
    std::optional<std::string> failure_;                  // guarded by mutex_
    std::function<void(std::string)> onSearchTextChange_; // guarded by mutex_
};

using bench::TemporaryExtension;

// The package of the temporary extension's command under its own name, so that
// many load side by side.
std::optional<ExtensionPackage> packageOf(const TemporaryExtension& extension, const std::string& name) {
    std::ifstream file(extension.folder() / "package.json");
    std::stringstream text;
    text << file.rdbuf();
    auto manifest = ExtensionManifest::fromJSON(text.str());
    if (!manifest) return std::nullopt;
    manifest->name = name;
    return ExtensionPackage(ExtensionId(name, std::nullopt), URL::fileURL(extension.folder(), true),
                            std::move(*manifest),
                            ExtensionLaunchCommand(ExtensionId(name, "main", std::nullopt), std::nullopt));
}

// The hub with a real client; the service starts at the first load and writes
// its log to `serviceLog`, which the hub keeps when a run failed.
class Hub {
  public:
    explicit Hub(const fs::path& serviceLog) : serviceLog_(serviceLog) {
        logDescriptor_ = ::open(serviceLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        UserDefaults::setStandardForTesting(defaults_);
        drainMainQueue(); // this thread is the main thread from now on
        XPCCommandAPIClient::Options options{.serviceExecutable = kService};
        if (logDescriptor_ >= 0) options.serviceOutput = logDescriptor_;
        hub_->configure(std::make_shared<SilentAppManager>(), nullptr, XPCCommandAPIClient::factory(options));
    }
    ~Hub() {
        hub_->resetForTesting();
        drainMainQueue();
        UserDefaults::setStandardForTesting(nullptr);
        if (logDescriptor_ >= 0) ::close(logDescriptor_);
        std::error_code ignored;
        if (!keepLog_) fs::remove(serviceLog_, ignored);
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Starts the load; `answer` becomes true or false when the hub answers it.
    std::shared_ptr<ListView> startLoad(const ExtensionPackage& package, std::shared_ptr<std::optional<bool>> answer) {
        auto view = std::make_shared<ListView>();
        hub_->loadCommand(package, view, [answer](Result<ExtensionPackage> result) { *answer = result.has_value(); });
        return view;
    }

    void unload(const ExtensionPackage& package) {
        auto answered = std::make_shared<bool>(false);
        hub_->unloadCommand(package.launchCommand->id, [answered](Result<Unit>) { *answered = true; });
        drainMainQueueUntil([&] { return *answered; }, kLimit);
    }

    // The launcher's timers still pending for the command.
    std::size_t pendingTimers(const ExtensionPackage& package) const {
        auto api = hub_->api(package.launchCommand->id);
        return api ? api->pendingTimeoutCount() : 0;
    }

    // The requests to the service (events among them) that still wait for its answer.
    std::size_t pendingReplies() const {
        auto client = std::dynamic_pointer_cast<XPCCommandAPIClient>(hub_->commandClient());
        return client ? client->pendingReplyCount() : 0;
    }

    std::optional<pid_t> servicePid() const {
        auto client = std::dynamic_pointer_cast<XPCCommandAPIClient>(hub_->commandClient());
        return client ? client->serviceProcessIdentifier() : std::nullopt;
    }

    // Keeps the service's log and names it in the error.
    std::string failed(const std::string& error) {
        keepLog_ = true;
        return fmt::format("{} (the service's log: {})", error, serviceLog_.string());
    }

  private:
    const std::shared_ptr<KolvaneAPI>& hub_ = KolvaneAPI::shared();
    std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
    fs::path serviceLog_;
    int logDescriptor_ = -1;
    bool keepLog_ = false;
};

fs::path serviceLogPath(std::string_view benchmark) {
    return fs::temp_directory_path() / fmt::format("kolvane-load-{}-{}.log", benchmark, ::getpid());
}

// Runs the main queue while waiting for the condition, sampling the service's
// resident memory about every `interval`.
class MemorySampler {
  public:
    MemorySampler(pid_t pid, std::chrono::milliseconds interval) : pid_(pid), interval_(interval) { sample(); }

    bool waitUntil(const std::function<bool()>& condition, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            sample();
            auto slice = std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now());
            if (drainMainQueueUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(slice)))
                return true;
            if (Clock::now() >= deadline) return false;
        }
    }
    void sample() {
        if (Clock::now() < next_) return;
        next_ = Clock::now() + interval_;
        if (auto rss = statusMiB(pid_, "VmRSS")) samples_.emplace_back(Seconds(Clock::now() - start_).count(), *rss);
    }
    void report(benchmark::State& state, std::string_view benchmark) const {
        if (samples_.empty()) return;
        if (const char* path = std::getenv("KOLVANE_SOAK_SAMPLES"); path && *path) {
            std::ofstream file(path, std::ios::app);
            for (const auto& [seconds, megabytes] : samples_)
                file << benchmark << ' ' << seconds << ' ' << megabytes << '\n';
        }
        state.counters["rss_start_MiB"] = samples_.front().second;
        state.counters["rss_end_MiB"] = samples_.back().second;
        state.counters["rss_slope_MiB_per_min"] = slopePerMinute(samples_);
        state.counters["rss_samples"] = static_cast<double>(samples_.size());
        if (auto peak = statusMiB(pid_, "VmHWM")) state.counters["service_peak_MiB"] = *peak;
    }

  private:
    const pid_t pid_;
    const std::chrono::milliseconds interval_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point next_ = start_;
    std::vector<std::pair<double, double>> samples_;
};

// The command of ConcurrentLoads: a round of API calls of several kinds, then a
// list of 100 items.
const std::string kBusyCommandScript = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    for (let round = 0; round < 10; round++) {
        await kolvane.utils.uuid();
        await kolvane.LocalStorage.setItem("round", round);
        await kolvane.LocalStorage.getItem("round");
        await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return kolvane.List({
        navigationTitle: "done",
        items: Array.from({length: 100}, (_, i) => kolvane.List.Item({id: "item-" + i, title: "Item " + i})),
    });
};
)";

void ConcurrentLoads(benchmark::State& state) {
    TemporaryExtension extension(kBusyCommandScript);
    if (extension.folder().empty()) return state.SkipWithError("no temporary folder");
    double peak = 0;
    int round = 0;
    for (auto _ : state) {
        Hub hub(serviceLogPath("concurrent-loads"));
        std::vector<ExtensionPackage> packages;
        for (int index = 0; index < kConcurrent; ++index) {
            auto package = packageOf(extension, fmt::format("busy-{}-{}", round, index));
            if (!package) return state.SkipWithError("the manifest did not read");
            packages.push_back(std::move(*package));
        }
        ++round;
        std::vector<std::shared_ptr<ListView>> views;
        std::vector<std::shared_ptr<std::optional<bool>>> answers;
        for (const auto& package : packages) {
            answers.push_back(std::make_shared<std::optional<bool>>());
            views.push_back(hub.startLoad(package, answers.back()));
        }
        auto failures = [&] {
            return std::ranges::count_if(answers, [](const auto& answer) { return *answer == false; }) +
                   std::ranges::count_if(views, [](const auto& view) { return view->failure().has_value(); });
        };
        auto done = [&] {
            return failures() > 0 || std::ranges::all_of(views, [](const auto& view) {
                       return view->renders() > 0 && view->title() == "done";
                   });
        };
        bool finished = drainMainQueueUntil(done, kLimit);
        // A load's answer may come just after its render.
        drainMainQueueUntil([&] { return std::ranges::all_of(answers, [](const auto& a) { return a->has_value(); }); },
                            kLimit);
        if (!finished || failures() > 0) {
            auto error = hub.failed(fmt::format("{} of {} commands failed or did not render", failures(), kConcurrent));
            return state.SkipWithError(error.c_str());
        }
        state.PauseTiming();
        if (auto pid = hub.servicePid())
            if (auto hwm = statusMiB(*pid, "VmHWM")) peak = std::max(peak, *hwm);
        state.ResumeTiming();
    }
    state.counters["commands"] = kConcurrent;
    state.counters["service_peak_MiB"] = peak;
    state.SetLabel("all rendered");
}
BENCHMARK(ConcurrentLoads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A launcher run of the example, its standard input empty and its output in files.
struct Run {
    pid_t pid = -1;
    fs::path output;
    double launcherPeak = 0;
    double servicePeak = 0;
    std::optional<int> status;
};

std::optional<pid_t> spawnRun(const fs::path& output, char** environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> arguments = {kLauncher.string(), "run",       kHelloWorld.string(),
                                          "--json",           "--timeout", "120"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, kLauncher.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::nullopt;
    return pid;
}

// The environment of this process with HOME and the XDG folders in `home`, so
// that the runs share one user's folders but not this machine's user's.
std::vector<std::string> environmentWithHome(const fs::path& home) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("HOME=") || text.starts_with("XDG_")) continue;
        result.emplace_back(text);
    }
    result.push_back("HOME=" + home.string());
    result.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    result.push_back("XDG_DATA_HOME=" + (home / "data").string());
    result.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    return result;
}

void ConcurrentRuns(benchmark::State& state) {
    TemporaryExtension scratch("");
    if (scratch.folder().empty()) return state.SkipWithError("no temporary folder");
    auto environmentTexts = environmentWithHome(scratch.folder() / "home");
    std::vector<char*> environment;
    for (auto& text : environmentTexts)
        environment.push_back(text.data());
    environment.push_back(nullptr);

    double launcherPeak = 0, servicePeak = 0, totalPeak = 0, largestChildPeak = 0;
    for (auto _ : state) {
        std::vector<Run> runs(kConcurrent);
        for (int index = 0; index < kConcurrent; ++index) {
            runs[index].output = scratch.folder() / fmt::format("run-{}.out", index);
            auto pid = spawnRun(runs[index].output, environment.data());
            if (!pid) return state.SkipWithError("a launcher did not start");
            runs[index].pid = *pid;
        }
        // Until all have ended: reap those that ended and sample the others and
        // their services. VmHWM only grows, so the last sample of each process is
        // the nearest to its peak.
        const auto deadline = Clock::now() + kLimit + std::chrono::seconds(10);
        std::size_t running = runs.size();
        while (running > 0 && Clock::now() < deadline) {
            double total = 0;
            for (auto& run : runs) {
                if (run.status) continue;
                for (pid_t child : childrenOf(run.pid)) {
                    if (auto hwm = statusMiB(child, "VmHWM")) run.servicePeak = std::max(run.servicePeak, *hwm);
                    total += statusMiB(child, "VmRSS").value_or(0);
                }
                if (auto hwm = statusMiB(run.pid, "VmHWM")) run.launcherPeak = std::max(run.launcherPeak, *hwm);
                total += statusMiB(run.pid, "VmRSS").value_or(0);
                int status = 0;
                rusage usage{};
                if (::wait4(run.pid, &status, WNOHANG, &usage) == run.pid) {
                    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    // The larger of the launcher and the service that it reaped.
                    largestChildPeak = std::max(largestChildPeak, static_cast<double>(usage.ru_maxrss) / 1024.0);
                    --running;
                }
            }
            totalPeak = std::max(totalPeak, total);
            if (running > 0) ::usleep(20000);
        }
        std::vector<std::string> failures;
        for (auto& run : runs) {
            if (!run.status) {
                ::kill(run.pid, SIGKILL);
                ::waitpid(run.pid, nullptr, 0);
            }
            if (run.status != 0)
                failures.push_back(fmt::format("{} (status {})", run.output.string(),
                                               run.status ? std::to_string(*run.status) : "none: killed"));
            launcherPeak = std::max(launcherPeak, run.launcherPeak);
            servicePeak = std::max(servicePeak, run.servicePeak);
        }
        if (!failures.empty()) {
            // Keep the outputs of the failed runs where the error names them.
            auto kept = fs::temp_directory_path() / fmt::format("kolvane-load-runs-{}", ::getpid());
            std::error_code ignored;
            fs::create_directories(kept, ignored);
            for (auto& run : runs)
                if (run.status != 0) fs::copy_file(run.output, kept / run.output.filename(), ignored);
            auto error =
                fmt::format("{} of {} runs failed; their output is in {}", failures.size(), kConcurrent, kept.string());
            return state.SkipWithError(error.c_str());
        }
    }
    state.counters["runs"] = kConcurrent;
    state.counters["launcher_peak_MiB"] = launcherPeak;
    state.counters["service_peak_MiB"] = servicePeak;
    state.counters["all_processes_peak_MiB"] = totalPeak;
    state.counters["largest_maxrss_MiB"] = largestChildPeak;
    state.SetLabel("all exited with status 0");
}
BENCHMARK(ConcurrentRuns)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A list of 10,000 items re-rendered at each search-text change: the changed
// text renames one item and the navigation title counts the renders. Each change
// also sets a timer and clears the one of the change before, as a search that
// waits for the typing to pause does; "stop" clears the last one.
const std::string kSoakListScript = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    let pause;
    const view = kolvane.createView((state, view) => kolvane.List({
        navigationTitle: state.stopped ? "stopped" : "render " + state.round,
        onSearchTextChange: (text) => {
            clearTimeout(pause);
            if (text === "stop") return view.setState({stopped: true});
            pause = setTimeout(() => {}, 60000);
            view.setState({round: state.round + 1, renamed: text});
        },
        items: Array.from({length: 10000}, (_, i) => kolvane.List.Item({
            id: "item-" + i,
            title: i === state.round % 10000 ? state.renamed : "Item " + i,
            subtitle: "Subtitle of item " + i,
            accessoryTitle: String(i),
            actions: kolvane.ActionPanel({items: [
                kolvane.Action({title: "Open", onAction: () => {}}),
                kolvane.Action({title: "Copy", shortcut: {modifiers: ["cmd"], key: "c"}, onAction: () => {}}),
            ]}),
        })),
    }), {round: 0, renamed: "", stopped: false});
    await view.render();
};
)";

// What the command left behind once it is idle: the launcher's timers of the
// command still pending and the requests to the service still waiting for an
// answer. Clears travel after the render that follows them, so both get a
// generous wait to reach 0.
void reportLeftBehind(benchmark::State& state, Hub& hub, const ExtensionPackage& package) {
    drainMainQueueUntil([&] { return hub.pendingTimers(package) == 0 && hub.pendingReplies() == 0; },
                        std::chrono::seconds(10));
    state.counters["timers_left"] = static_cast<double>(hub.pendingTimers(package));
    state.counters["replies_awaited"] = static_cast<double>(hub.pendingReplies());
}

// A soak's command loaded, with its first render shown.
struct Soak {
    std::shared_ptr<ListView> view;
    pid_t service = -1;
};

std::expected<Soak, std::string> startSoak(Hub& hub, const ExtensionPackage& package) {
    auto answer = std::make_shared<std::optional<bool>>();
    auto view = hub.startLoad(package, answer);
    if (!drainMainQueueUntil([&] { return view->renders() > 0 || view->failure() || *answer == false; }, kLimit) ||
        view->renders() == 0)
        return std::unexpected(hub.failed("the command did not render"));
    auto pid = hub.servicePid();
    if (!pid) return std::unexpected(std::string("no service process"));
    return Soak{std::move(view), *pid};
}

void SoakRenderLargeList(benchmark::State& state) {
    TemporaryExtension extension(kSoakListScript);
    if (extension.folder().empty()) return state.SkipWithError("no temporary folder");
    const auto duration = soakDuration();
    for (auto _ : state) {
        Hub hub(serviceLogPath("soak-render"));
        auto package = packageOf(extension, "soak-list");
        if (!package) return state.SkipWithError("the manifest did not read");
        auto soak = startSoak(hub, *package);
        if (!soak) return state.SkipWithError(soak.error().c_str());
        auto& [view, pid] = *soak;

        MemorySampler sampler(pid, std::chrono::milliseconds(1000));
        const auto end = Clock::now() + duration;
        std::size_t changes = 0;
        while (Clock::now() < end) {
            auto change = view->onSearchTextChange();
            if (!change) return state.SkipWithError(hub.failed("the list has no search handler").c_str());
            change(fmt::format("changed {}", ++changes));
            auto expected = fmt::format("render {}", changes);
            if (!sampler.waitUntil([&] { return view->failure() || view->title() == expected; }, kLimit) ||
                view->failure())
                return state.SkipWithError(hub.failed(fmt::format("change {} did not render", changes)).c_str());
        }
        view->onSearchTextChange()("stop");
        if (!sampler.waitUntil([&] { return view->failure() || view->title() == "stopped"; }, kLimit))
            return state.SkipWithError(hub.failed("the last change did not render").c_str());
        sampler.sample();
        sampler.report(state, "SoakRenderLargeList");
        state.counters["renders"] = static_cast<double>(changes + 2);
        reportLeftBehind(state, hub, *package);
        hub.unload(*package);
    }
    state.counters["items"] = 10000;
    state.counters["soak_s"] = static_cast<double>(duration.count());
    state.SetLabel("goal: slope near 0, timers_left=0, replies_awaited=0");
}
BENCHMARK(SoakRenderLargeList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// KOLVANE_SOAK_CALLS API calls in rounds of ten: three utils.uuid, a local
// storage write and read, a base64 encoding, an app.setTimeout awaited until it
// fires, one set and cleared before it fires, and a global setTimeout of 0 ms.
// The view shows "start" before and "end <calls>" after.
const std::string kSoakCallsScript = R"(
var kolvane = require("kolvane-commands");
function show(text) {
    return kolvane.call("ui", "render", {model: {kind: "detailView", nodeId: "n", path: "/", markdown: text}, patch: []});
}
exports.default = async () => {
    await show("start");
    const rounds = Math.ceil(CALLS / 10);
    let calls = 0;
    for (let round = 0; round < rounds; round++) {
        await kolvane.utils.uuid();
        await kolvane.utils.uuid();
        await kolvane.utils.uuid();
        await kolvane.LocalStorage.setItem("key-" + (round % 50), round);
        await kolvane.LocalStorage.getItem("key-" + (round % 50));
        await kolvane.utils.base64Encode("round " + round);
        await new Promise((resolve, reject) =>
            kolvane.app.setTimeout({milliseconds: 0, onTimeout: resolve}).catch(reject));
        const id = await kolvane.app.setTimeout({milliseconds: 600000, onTimeout: () => {}});
        await kolvane.app.clearTimeout(id);
        await new Promise((resolve) => setTimeout(resolve, 0));
        calls += 10;
    }
    await show("end " + calls);
};
)";

void SoakAPICalls(benchmark::State& state) {
    const long calls = soakCalls();
    std::string script = kSoakCallsScript;
    script.replace(script.find("CALLS"), 5, std::to_string(calls));
    TemporaryExtension extension(script);
    if (extension.folder().empty()) return state.SkipWithError("no temporary folder");
    const long made = (calls + 9) / 10 * 10;
    for (auto _ : state) {
        Hub hub(serviceLogPath("soak-calls"));
        auto package = packageOf(extension, "soak-calls");
        if (!package) return state.SkipWithError("the manifest did not read");
        auto soak = startSoak(hub, *package);
        if (!soak) return state.SkipWithError(soak.error().c_str());
        auto& [view, pid] = *soak;
        MemorySampler sampler(pid, std::chrono::milliseconds(250));
        const auto start = Clock::now();
        const auto expected = fmt::format("end {}", made);
        if (!sampler.waitUntil([&] { return view->failure() || view->title() == expected; }, std::chrono::hours(2)) ||
            view->failure())
            return state.SkipWithError(hub.failed("the calls did not finish").c_str());
        const double elapsed = Seconds(Clock::now() - start).count();
        sampler.sample();
        sampler.report(state, "SoakAPICalls");
        state.counters["calls"] = static_cast<double>(made);
        state.counters["calls_per_s"] = static_cast<double>(made) / elapsed;
        reportLeftBehind(state, hub, *package);
        hub.unload(*package);
    }
    state.SetLabel("goal: slope near 0, timers_left=0, replies_awaited=0");
}
BENCHMARK(SoakAPICalls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace kolvane
