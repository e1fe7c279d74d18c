// Round trips between two processes: a small call with a reply through the
// connection layer, beside a bare socket-pair ping-pong of the same frame size.
// Each reports the median and the 99th percentile in microseconds.
//
// XPCRoundTrip waits on the calling thread for each reply, so it pays one more
// wake-up than the bare ping-pong (the reply runs on the connection's reader,
// which then wakes the caller). XPCRoundTripChained sends each next call from the
// reply block of the one before, as a bridge does that answers JavaScript from
// the reply: the same two wake-ups per round trip as the bare ping-pong.
#include "Platform/Foundation/Process.hpp"
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace kolvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 64;

XPCInterface benchmarkInterface() {
    return XPCInterface("XPCBenchmarkProtocol", {{"echoWithValue:reply:", {"value"}, XPCReplyKind::resultAndError}});
}

XPCArguments smallCall() {
    return std::move(XPCArguments().set("value", Value(Bytes(kPayloadBytes, 0x5a))));
}

void report(benchmark::State& state, std::vector<double>& microseconds) {
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}

void XPCRoundTrip(benchmark::State& state) {
    auto connection = XPCConnection::makeServiceConnection(KOLVANE_XPC_BENCH_PEER);
    connection->setRemoteObjectInterface(benchmarkInterface());
    connection->resume();
    auto proxy = connection->remoteObjectProxy();

    std::mutex mutex;
    std::condition_variable answered;
    bool done = false; // guarded by mutex
    auto roundTrip = [&] {
        {
            std::lock_guard lock(mutex);
            done = false;
        }
        proxy.send("echoWithValue:reply:", smallCall(), [&](std::optional<Value>, std::optional<Value>) {
            std::lock_guard lock(mutex);
            done = true;
            answered.notify_one();
        });
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return done; });
    };
    roundTrip(); // starts the service

    std::vector<double> microseconds;
    for (auto _ : state) {
        auto start = Clock::now();
        roundTrip();
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, microseconds);
    state.SetLabel("baseline=SocketPairPingPong/real_time");
    connection->invalidate();
}
BENCHMARK(XPCRoundTrip)->UseRealTime();

// One chain of round trips, each sent from the reply block of the one before.
struct Chain {
    XPCRemoteProxy proxy;
    int left = 0;
    Clock::time_point sentAt;         // written and read by one round trip at a time
    std::vector<double> microseconds; // the same
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false; // guarded by mutex

    static void next(const std::shared_ptr<Chain>& chain) {
        chain->sentAt = Clock::now();
        chain->proxy.send("echoWithValue:reply:", smallCall(), [chain](std::optional<Value>, std::optional<Value>) {
            chain->microseconds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - chain->sentAt).count());
            if (--chain->left > 0) {
                next(chain);
                return;
            }
            std::lock_guard lock(chain->mutex);
            chain->done = true;
            chain->finished.notify_one();
        });
    }
};

void XPCRoundTripChained(benchmark::State& state) {
    constexpr int kChainLength = 100;
    auto connection = XPCConnection::makeServiceConnection(KOLVANE_XPC_BENCH_PEER);
    connection->setRemoteObjectInterface(benchmarkInterface());
    connection->resume();

    std::vector<double> microseconds;
    bool first = true; // the first chain starts the service and is not counted
    auto runChain = [&] {
        auto chain = std::make_shared<Chain>(connection->remoteObjectProxy());
        chain->left = kChainLength;
        chain->microseconds.reserve(kChainLength);
        auto start = Clock::now();
        Chain::next(chain);
        std::unique_lock lock(chain->mutex);
        chain->finished.wait(lock, [&] { return chain->done; });
        auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!first) microseconds.insert(microseconds.end(), chain->microseconds.begin(), chain->microseconds.end());
        first = false;
        return seconds;
    };
    runChain();
    for (auto _ : state)
        state.SetIterationTime(runChain() / kChainLength);
    report(state, microseconds);
    state.SetLabel("baseline=SocketPairPingPong/real_time");
    connection->invalidate();
}
BENCHMARK(XPCRoundTripChained)->UseManualTime();

void SocketPairPingPong(benchmark::State& state) {
    auto sockets = XPCConnection::makeSocketPair();
    if (!sockets) {
        state.SkipWithError("no socket pair");
        return;
    }
    Process::Configuration configuration;
    configuration.executablePath = KOLVANE_XPC_BENCH_PEER;
    configuration.arguments = {"raw"};
    configuration.standardOutput = Process::Stream::inherit;
    configuration.standardError = Process::Stream::inherit;
    configuration.descriptors = {{sockets->second.get(), 3}};
    auto pid = Process::start(configuration);
    sockets->second.reset();
    if (!pid) {
        state.SkipWithError("could not start the peer");
        return;
    }
    // The same bytes that the connection layer puts on the wire for the call.
    auto frame = XPCFrame::encodeCall(1, "echoWithValue:reply:", smallCall().takeValues(), true);
    state.counters["frame_bytes"] = static_cast<double>(frame.size());

    std::vector<double> microseconds;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!XPCFrame::write(sockets->first.get(), frame) ||
            XPCFrame::read(sockets->first.get()).kind != XPCFrame::ReadResult::Kind::payload) {
            state.SkipWithError("the peer went away");
            break;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, microseconds);
    sockets->first.reset();
    (void)Process::wait(*pid);
}
BENCHMARK(SocketPairPingPong)->UseRealTime();

} // namespace
