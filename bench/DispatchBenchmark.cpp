// Throughput of the dispatch layer's common paths.
#include "Platform/Dispatch/Dispatch.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kolvane;

// The closing sync runs after the 1000 increments queued before it, so each round times their
// execution as well as their enqueueing, and counter can stay a plain long because the serial
// queue runs one block at a time.
void SerialAsyncThenSync(benchmark::State& state) {
    DispatchQueue queue("bench.serial");
    long counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            queue.async([&] { ++counter; });
        queue.sync([] {});
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(SerialAsyncThenSync);

void UncontendedSync(benchmark::State& state) {
    DispatchQueue queue("bench.sync");
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(queue.sync([&] { return ++value; }));
}
BENCHMARK(UncontendedSync);

// Waiting on a group made anew for each round keeps the timing open until its 1000 empty blocks
// have finished.
void GlobalFanOutWithGroup(benchmark::State& state) {
    for (auto _ : state) {
        DispatchGroup group;
        for (int i = 0; i < 1000; ++i)
            DispatchQueue::global().async(group, [] {});
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(GlobalFanOutWithGroup);

} // namespace
