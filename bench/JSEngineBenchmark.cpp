#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "KolvaneKit/Logging/LoggingSystem.hpp"
#include "KolvaneKit/Logging/NoopLogHandler.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kolvane {
namespace {

// The API script staged beside the benchmark programs.
const std::string& apiScript() {
    static const std::string text = [] {
        auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                    "KolvaneCommands_KolvaneCommands.bundle/api/index.js";
        std::ifstream file(path);
        std::stringstream contents;
        contents << file.rdbuf();
        return contents.str();
    }();
    return text;
}
const URL kAPI = *URL::parse("file:///bundle/api/index.js");
const URL kEntry = *URL::parse("file:///ext/command.js");
constexpr std::string_view kEntryScript = "const kolvane = require('kolvane-commands');\n"
                                          "exports.default = async () => kolvane.call('app', 'version', {});\n";

// The handler answers every call at once, as a reply that is already there would.
void answerAtOnce(const std::string&, const std::string&, const ValueMap& arguments, std::shared_ptr<JSCallback>,
                  std::shared_ptr<JSCallback> completion) {
    const Value* value = arguments.empty() ? nullptr : &arguments.begin()->second;
    completion->completion(value ? std::optional<Value>(*value) : std::nullopt);
}

// The engine's debug lines would time the terminal, not the engine: loggers made
// after this drop their lines.
[[maybe_unused]] const bool kQuietLoggers = [] {
    LoggingSystem::setFactory([](const Logger::Category&, std::string_view, bool) -> std::shared_ptr<LogHandler> {
        return std::make_shared<NoopLogHandler>();
    });
    return true;
}();

std::shared_ptr<JSEngine> loadedEngine() {
    auto engine = JSEngine::make("bench.command");
    engine->setAPIHandler(answerAtOnce);
    engine->setSources(kAPI, apiScript(), kEntry, kEntryScript);
    return engine;
}

// JavaScript calls the bridge into C++, whose completion calls back into JavaScript; per call.
void BridgeCallAndCompletion(benchmark::State& state) {
    auto engine = loadedEngine();
    engine->jsContext()->evaluateScript(
        "globalThis.Bench = {run(n, result) { let total = 0;"
        "  for (let i = 0; i < n; i++) __KolvaneAPI__('bench', 'echo', {i}, null, {}, r => { total += r.value; });"
        "  result({success: true, value: total}); }};");
    constexpr int kCallsPerRound = 1000;
    for (auto _ : state)
        engine->call("Bench", "run", {Value(kCallsPerRound)}, [](auto outcome) { benchmark::DoNotOptimize(outcome); });
    state.SetItemsProcessed(state.iterations() * kCallsPerRound);
    state.SetLabel("baseline=CallNativeFromJavaScript");
}
BENCHMARK(BridgeCallAndCompletion);

// The same through Kolvane.call: a promise per call, settled by the completion.
void KolvaneCallRoundTrip(benchmark::State& state) {
    auto engine = loadedEngine();
    engine->jsContext()->evaluateScript(
        "globalThis.Bench = {async run(n, result) { let total = 0;"
        "  for (let i = 0; i < n; i++) total += await Kolvane.call('bench', 'echo', {i});"
        "  result({success: true, value: total}); }};");
    constexpr int kCallsPerRound = 1000;
    bool finished = false;
    for (auto _ : state) {
        finished = false;
        engine->call("Bench", "run", {Value(kCallsPerRound)}, [&](auto) { finished = true; });
        if (!finished) state.SkipWithError("the promises did not settle");
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRound);
    state.SetLabel("baseline=CallNativeFromJavaScript");
}
BENCHMARK(KolvaneCallRoundTrip);

// The same, each call answered from outside JavaScript, as a reply read from the
// connection is: the completion runs after the bridge call has returned, and the
// promise it settles makes the next call.
void KolvaneCallAnsweredLater(benchmark::State& state) {
    auto engine = JSEngine::make("bench.command");
    std::shared_ptr<JSCallback> waiting;
    engine->setAPIHandler([&](const std::string&, const std::string&, const ValueMap&, std::shared_ptr<JSCallback>,
                              std::shared_ptr<JSCallback> completion) { waiting = std::move(completion); });
    engine->setSources(kAPI, apiScript(), kEntry, kEntryScript);
    engine->jsContext()->evaluateScript(
        "globalThis.Bench = {async run() { for (;;) await Kolvane.call('debug', 'ping', {}); }};");
    engine->call("Bench", "run", {}, [](auto) {});
    for (auto _ : state) {
        auto completion = std::move(waiting);
        if (!completion) return state.SkipWithError("no call waits for its answer");
        completion->completion(Value(true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(KolvaneCallAnsweredLater);

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A new engine that evaluates the API script and a small entry script and runs its
// init; the engines stay alive so that the resident memory each one adds shows.
void CreateEngineAndLoad(benchmark::State& state) {
    std::vector<std::shared_ptr<JSEngine>> engines;
    const auto before = residentBytes();
    for (auto _ : state) {
        auto engine = loadedEngine();
        engine->call("KolvaneCommand", "init", {Value(ValueMap{{"extensionName", "bench"}})},
                     [](auto outcome) { benchmark::DoNotOptimize(outcome); });
        engines.push_back(std::move(engine));
    }
    const auto after = residentBytes();
    state.counters["residentPerEngine"] = benchmark::Counter(
        static_cast<double>(after > before ? after - before : 0) / static_cast<double>(engines.size()),
        benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.SetLabel("baseline=CreateContextAndEvaluate");
}
BENCHMARK(CreateEngineAndLoad)->Unit(benchmark::kMillisecond)->Iterations(50);

// The part of a load that is left when the machine was made ahead with the API
// script evaluated (as the service's spare engines are): the entry script and init.
// `warmUp`: whether the machine also compiled the API script's code ahead.
void loadIntoSpare(benchmark::State& state, bool warmUp) {
    std::vector<std::shared_ptr<JSEngine>> engines;
    const auto api = std::make_shared<const std::string>(apiScript());
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = JSEngine::make(std::nullopt);
        if (warmUp && !engine->warmUp(kAPI, *api)) state.SkipWithError("the warm-up failed");
        if (!engine->prepareAPI(kAPI, api)) state.SkipWithError("the API script threw");
        state.ResumeTiming();
        engine->setName("bench.command");
        engine->setAPIHandler(answerAtOnce);
        engine->setSources(kAPI, *api, kEntry, kEntryScript);
        engine->call("KolvaneCommand", "init", {Value(ValueMap{{"extensionName", "bench"}})},
                     [](auto outcome) { benchmark::DoNotOptimize(outcome); });
        engines.push_back(std::move(engine));
    }
}

void LoadIntoPreparedEngine(benchmark::State& state) {
    loadIntoSpare(state, false);
    state.SetLabel("baseline=CreateEngineAndLoad");
}
BENCHMARK(LoadIntoPreparedEngine)->Unit(benchmark::kMillisecond)->Iterations(50);

// The same into an engine whose machine compiled the API script's code ahead, as the
// service's spares do.
void LoadIntoWarmedEngine(benchmark::State& state) {
    loadIntoSpare(state, true);
    state.SetLabel("baseline=LoadIntoPreparedEngine");
}
BENCHMARK(LoadIntoWarmedEngine)->Unit(benchmark::kMillisecond)->Iterations(50);

// The service's part of CommandHostBenchmark's large list, in one process: a fresh
// engine each iteration (made outside the timing) renders the same 10,000 items
// through createView and the API script's builders. The time runs from the
// command's render call until the handler has the frame that the service would
// send: the command's code and the builders, the tree written, the diff (for the
// change), the conversion and the frame's encoding; not the socket or the
// launcher. "first": the first render; "one_item_changed": the render after the
// first once the state renames item 5000.
constexpr std::string_view kLargeListBench = R"(
const K = require('kolvane-commands');
let renamed = "";
const view = K.createView(() => K.List({
    navigationTitle: "Large list",
    onSearchTextChange: () => {},
    items: Array.from({length: 10000}, (_, i) => K.List.Item({
        id: "item-" + i,
        title: i === 5000 && renamed ? renamed : "Item " + i,
        subtitle: "Subtitle of item " + i,
        accessoryTitle: String(i),
        actions: K.ActionPanel({items: [
            K.Action({title: "Open", onAction: () => {}}),
            K.Action({title: "Copy", shortcut: {modifiers: ["cmd"], key: "c"}, onAction: () => {}}),
        ]}),
    })),
}));
globalThis.Bench = {
    first(result) { view.render(); result({success: true, value: true}); },
    change(result) { renamed = "Renamed"; view.render(); result({success: true, value: true}); },
};
)";

enum class EngineRender { first, oneItemChanged };

void RenderLargeListInEngine(benchmark::State& state, EngineRender measured) {
    std::size_t rendered = 0;
    auto count = [&](const std::string&, const std::string& method, ValueMap arguments, std::shared_ptr<JSCallback>,
                     std::shared_ptr<JSCallback> completion) {
        if (method == "render" && arguments.contains("model")) {
            // The frame the service sends for it, as it writes it.
            ValueMap message{{"arguments", Value(std::move(arguments))}, {"method", Value(method)}};
            auto payload = XPCFrame::encodeCallPayload(1, "dispatchMessage", std::move(message), true);
            if (payload) ++rendered;
            benchmark::DoNotOptimize(payload);
        }
        completion->completion(Value(true));
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = JSEngine::make("bench.command");
        engine->setAPIHandler(count);
        engine->setSources(kAPI, apiScript(), kEntry, kEntryScript);
        engine->jsContext()->evaluateScript(kLargeListBench);
        rendered = 0;
        if (measured == EngineRender::oneItemChanged) engine->call("Bench", "first", {}, [](auto) {});
        state.ResumeTiming();
        engine->call("Bench", measured == EngineRender::first ? "first" : "change", {}, [](auto) {});
        state.PauseTiming();
        const std::size_t expected = measured == EngineRender::first ? 1 : 2;
        if (rendered != expected) {
            state.SkipWithError("the list was not rendered");
            break;
        }
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = 10000;
}
BENCHMARK_CAPTURE(RenderLargeListInEngine, first, EngineRender::first)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(RenderLargeListInEngine, one_item_changed, EngineRender::oneItemChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace
} // namespace kolvane
