#include "Platform/JavaScriptCore/JSContext.hpp"

#include <benchmark/benchmark.h>

#include <string_view>

namespace kolvane {
namespace {

// One call from JavaScript into a native function and back, per iteration.
void CallNativeFromJavaScript(benchmark::State& state) {
    auto context = JSContext::make("Benchmark");
    context->globalObject().setProperty(
        "native", context->makeFunction(
                      [](const JSContext::Call& call) -> JSContext::FunctionResult { return call.argument(0); }));
    auto loop = context->evaluateScript("(function (n) { let total = 0; for (let i = 0; i < n; i++) total += "
                                        "native(i); return total; })");
    constexpr int kCallsPerRound = 1000;
    auto count = context->makeNumber(kCallsPerRound);
    for (auto _ : state)
        benchmark::DoNotOptimize(loop.call({count}));
    state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(CallNativeFromJavaScript);

// One call from native code into a JavaScript function, with a converted argument and result.
void CallJavaScriptFromNative(benchmark::State& state) {
    auto context = JSContext::make("Benchmark");
    auto function = context->evaluateScript("(function (event) { return {success: true, value: event.type}; })");
    const Value event(ValueMap{{"type", "tick"}, {"data", Value()}});
    for (auto _ : state) {
        auto result = function.call({JSValue::fromValue(*context, event)});
        benchmark::DoNotOptimize(result.toValue());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CallJavaScriptFromNative);

// A fresh machine and context that evaluates a small script, then goes away.
void CreateContextAndEvaluate(benchmark::State& state) {
    for (auto _ : state) {
        auto context = JSContext::make("Benchmark");
        benchmark::DoNotOptimize(
            context->evaluateScript("var Kolvane = {init(env) { return env.name; }}; 1 + 1", "file:///bench.js"));
    }
}
BENCHMARK(CreateContextAndEvaluate)->Unit(benchmark::kMillisecond);

// The tree of a 10,000-item list as the API script writes it for a render, made in
// a fresh context as each command's is, then converted to a Value: by the walk
// (`toValue`), or read from the engine's JSON text of it (`toValueOfPlainData`,
// what a render's tree takes). Only the conversion is timed.
constexpr std::string_view kListTreeScript = R"(({model: {kind: "listView", nodeId: "/root", path: "/root",
    navigationTitle: "Large list", sections: [{kind: "listViewSection", nodeId: "/root/sections/0",
    path: "/root/sections/0", id: "items", items: Array.from({length: 10000}, (_, i) => ({
        kind: "listViewItem", nodeId: "listViewItem:item-" + i, path: "/root/sections/0/items/" + i,
        id: "item-" + i, title: "Item " + i, subtitle: "Subtitle of item " + i, accessoryTitle: String(i),
        actions: "listViewItem:item-" + i + "#actions"}))}]}, patch: []}))";

void convertListTree(benchmark::State& state, bool plainData) {
    for (auto _ : state) {
        state.PauseTiming();
        auto context = JSContext::make("Benchmark");
        auto tree = context->evaluateScript(kListTreeScript, "file:///bench.js");
        state.ResumeTiming();
        auto converted = plainData ? tree.toValueOfPlainData() : tree.toValue();
        state.PauseTiming();
        if (!converted || !*converted) {
            state.SkipWithError("the tree did not convert");
            break;
        }
        // The value, the tree and the machine go outside the timing.
        converted = std::nullopt;
        tree = JSValue();
        context.reset();
        state.ResumeTiming();
    }
}

void ConvertListTreeByWalk(benchmark::State& state) {
    convertListTree(state, false);
}
BENCHMARK(ConvertListTreeByWalk)->Unit(benchmark::kMillisecond)->Iterations(20);

void ConvertListTreeFromJSONText(benchmark::State& state) {
    convertListTree(state, true);
    state.SetLabel("baseline=ConvertListTreeByWalk");
}
BENCHMARK(ConvertListTreeFromJSONText)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace kolvane
