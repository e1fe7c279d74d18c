#include "Platform/JavaScriptCore/JSContext.hpp"

#include <benchmark/benchmark.h>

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

} // namespace
} // namespace kolvane
