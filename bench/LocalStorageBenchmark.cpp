// Local storage as launchers write it: each writer is a process of its own
// (local-storage-bench-writer) on the standard store of a temporary home, so
// that every figure includes what the store costs across processes.
//
// - SetItemEmptyStore: the time of one setItem, nothing else stored.
// - SetItemBeside5MB: the same while another extension keeps 5 MB of items;
//   its baseline is SetItemEmptyStore of the same run: a write should cost the
//   same whatever else is stored.
// - ParallelWriters: 20 processes started together, each setting 100 items of
//   one extension, until the last one ends; every one of the 2000 items must
//   be there afterwards.
#include "Platform/Foundation/Process.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// KOLVANE_BENCH_WRITER may name the writer of another build, to compare stores.
std::string writerPath() {
    const char* other = std::getenv("KOLVANE_BENCH_WRITER");
    return other && *other ? other : KOLVANE_LOCAL_STORAGE_BENCH_WRITER;
}
constexpr int kTimedItems = 50;
constexpr int kWriters = 20;
constexpr int kItemsPerWriter = 100;

// A home folder of its own, removed at the end.
class Home {
  public:
    Home() {
        auto pattern = (fs::temp_directory_path() / "kolvane-storage-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    Process::Configuration writer(std::vector<std::string> arguments) const {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            auto equals = text.find('=');
            if (equals != std::string_view::npos)
                environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
        environment["HOME"] = path_.string();
        environment["XDG_CONFIG_HOME"] = (path_ / "config").string();
        environment["XDG_DATA_HOME"] = (path_ / "data").string();
        environment["XDG_CACHE_HOME"] = (path_ / "cache").string();
        Process::Configuration configuration;
        configuration.executablePath = writerPath();
        configuration.arguments = std::move(arguments);
        configuration.environment = std::move(environment);
        configuration.standardError = Process::Stream::inherit;
        return configuration;
    }

    // Runs a writer to its end; its standard output, or absent when it failed.
    std::optional<std::string> run(std::vector<std::string> arguments) const {
        auto termination = Process::run(writer(std::move(arguments)));
        if (!termination || !termination->succeeded()) return std::nullopt;
        return termination->output;
    }

  private:
    fs::path path_;
};

// The writer's figures: the lines that are numbers (its log shares the output).
std::vector<double> numbers(const std::string& output) {
    std::vector<double> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const double number = std::strtod(line.c_str(), &end);
        if (!line.empty() && end == line.c_str() + line.size()) found.push_back(number);
    }
    return found;
}

void report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p95_us"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    state.counters["samples"] = static_cast<double>(samples.size());
}

// The microseconds of each setItem of one writer, run in the given home.
std::vector<double> timedWrites(benchmark::State& state, const Home& home) {
    auto output = home.run({"write", "TIMED", "0", std::to_string(kTimedItems), "100", "--times"});
    if (!output) {
        state.SkipWithError("the writer failed");
        return {};
    }
    return numbers(*output);
}

void SetItemEmptyStore(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        Home home;
        auto run = timedWrites(state, home);
        samples.insert(samples.end(), run.begin(), run.end());
    }
    report(state, std::move(samples));
}
BENCHMARK(SetItemEmptyStore)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetItemBeside5MB(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        Home home;
        // 50 items of 100 KiB.
        if (!home.run({"write", "LARGE", "0", "50", std::to_string(100 * 1024)})) {
            state.SkipWithError("filling the store failed");
            break;
        }
        state.ResumeTiming();
        auto run = timedWrites(state, home);
        samples.insert(samples.end(), run.begin(), run.end());
    }
    report(state, std::move(samples));
    state.SetLabel("baseline=SetItemEmptyStore goal=ratio<=1.2");
}
BENCHMARK(SetItemBeside5MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void ParallelWriters(benchmark::State& state) {
    for (auto _ : state) {
        Home home;
        const auto start = Clock::now();
        std::vector<pid_t> writers;
        for (int i = 0; i < kWriters; ++i) {
            auto configuration = home.writer(
                {"write", "SHARED", std::to_string(i * kItemsPerWriter), std::to_string(kItemsPerWriter), "16"});
            configuration.standardOutput = Process::Stream::nullDevice;
            auto pid = Process::start(configuration);
            if (!pid) std::abort();
            writers.push_back(*pid);
        }
        bool failed = false;
        for (auto pid : writers) {
            auto termination = Process::wait(pid);
            failed = failed || !termination || !termination->succeeded();
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        auto count = home.run({"count", "SHARED"});
        if (failed || !count) {
            state.SkipWithError("a writer failed");
            break;
        }
        const auto counted = numbers(*count);
        const int stored = counted.empty() ? 0 : static_cast<int>(counted.back());
        state.counters["items"] = stored;
        if (stored != kWriters * kItemsPerWriter) {
            state.SkipWithError(
                fmt::format("writes were lost: {} of {} items stored", stored, kWriters * kItemsPerWriter).c_str());
            break;
        }
    }
    state.SetLabel("goal=<2s");
}
BENCHMARK(ParallelWriters)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace kolvane
