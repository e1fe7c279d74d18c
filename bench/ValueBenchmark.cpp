#include "Platform/Foundation/Value.hpp"

#include <benchmark/benchmark.h>

namespace kolvane {
namespace {

// A dispatched API call as it crosses the connection: an envelope around a
// handful of arguments with a nested options object.
Value typicalMessage() {
    ValueMap arguments{
        {"commandId", "my-extension.search__3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {"namespace", "net"},
        {"method", "fetch"},
        {"callbackId", "default"},
        {"callbackInfo", ValueMap{}},
        {"arguments", ValueMap{{"url", "https://example.com/api/items?page=2"},
                               {"method", "GET"},
                               {"headers", ValueMap{{"Accept", "application/json"}, {"User-Agent", "Kolvane"}}},
                               {"timeout", 30.5},
                               {"retries", 3},
                               {"follow", true},
                               {"tags", ValueList{"a", "b", "c", Value()}}}},
    };
    return Value(ValueMap{{"t", "call"},
                          {"seq", 1234},
                          {"sel", "dispatchMessageWithCommandId:namespace:method:arguments:callbackId:callbackInfo:"
                                  "completion:"},
                          {"args", std::move(arguments)},
                          {"reply", true}});
}

void CBOREncode(benchmark::State& state) {
    auto message = typicalMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(message.toCBOR());
}
BENCHMARK(CBOREncode);

void CBORDecode(benchmark::State& state) {
    auto cbor = typicalMessage().toCBOR();
    for (auto _ : state)
        benchmark::DoNotOptimize(Value::fromCBOR(cbor));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cbor.size()));
}
BENCHMARK(CBORDecode);

void JSONParse(benchmark::State& state) {
    auto json = typicalMessage().toJSON();
    for (auto _ : state)
        benchmark::DoNotOptimize(Value::fromJSON(json));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(JSONParse);

} // namespace
} // namespace kolvane
