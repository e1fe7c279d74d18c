#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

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

// A call whose arguments hold one list of `count` nulls, one byte each on the
// wire: 60 million fit in a frame, and once decoded each null costs a value.
Bytes nullsPayload(std::uint32_t count) {
    Bytes payload = Value(ValueMap{{"args", Value(ValueMap{{"x", Value()}})},
                                   {"reply", Value(true)},
                                   {"sel", Value("pingWithReply:")},
                                   {"seq", Value(1)},
                                   {"t", Value("call")}})
                        .toCBOR();
    // The list goes where the null of "x" is, the first null of the payload.
    Bytes list{0x9a, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
               static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    list.resize(list.size() + count, 0xf6);
    auto at = std::find(payload.begin(), payload.end(), std::uint8_t{0xf6});
    at = payload.erase(at);
    payload.insert(at, list.begin(), list.end());
    return payload;
}

// The process's resident memory in KiB: "VmRSS" now, or "VmHWM", its peak since the last reset.
long residentKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return 0;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Decodes the 60-million-null call; reports the peak memory it took beyond what
// was resident before (the payload included), in MiB and per item.
template <typename Decode> void decodeNulls(benchmark::State& state, Decode decode) {
    constexpr std::uint32_t kNulls = 60'000'000;
    const auto payload = nullsPayload(kNulls);
    double peakMiB = 0;
    for (auto _ : state) {
        resetPeakResident();
        const long before = residentKiB("VmRSS");
        {
            auto decoded = decode(payload);
            benchmark::DoNotOptimize(decoded);
        }
        peakMiB = std::max(peakMiB, static_cast<double>(residentKiB("VmHWM") - before) / 1024);
    }
    state.counters["peak_MiB"] = peakMiB;
    state.counters["peak_bytes_per_item"] = peakMiB * 1024 * 1024 / kNulls;
}

// As the frame reader does it: refused at the list's head by the item budget.
void DecodeNullsFrame(benchmark::State& state) {
    decodeNulls(state, [](const Bytes& payload) { return XPCFrame::decode(payload); });
    state.SetLabel("baseline=DecodeNullsWithoutBudget");
}
BENCHMARK(DecodeNullsFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// As it was before the budget: every null decoded into the list.
void DecodeNullsWithoutBudget(benchmark::State& state) {
    decodeNulls(state, [](const Bytes& payload) { return Value::fromCBOR(payload, XPCFrame::kMaximumDepth); });
}
BENCHMARK(DecodeNullsWithoutBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace kolvane
