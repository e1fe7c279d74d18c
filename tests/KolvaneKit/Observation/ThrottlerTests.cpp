/*
 * Drives a throttler through timed calls on a manual clock and checks which labelled blocks ran
 * and when. Blocks made by record() append their label and the time since start to runs, and at()
 * moves the clock and drains the main queue, which is where the blocks run. A call to throttle()
 * therefore shows no effect in runs until the next at(). The interval is 0.5 s in every test, so
 * the expected times are sums of call times and 500 ms.
 */
#include "KolvaneKit/Observation/Throttler.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/ManualClockTest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

struct ThrottledRun {
    std::string label;
    std::chrono::milliseconds at;
    bool operator==(const ThrottledRun&) const = default;
};

void PrintTo(const ThrottledRun& run, std::ostream* out) {
    *out << run.label << "@" << run.at.count() << "ms";
}

class ThrottlerTest : public test::ManualClockTest {
  protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        start = clock->now();
        drainMainQueue(); // nothing left over from earlier tests
    }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
    }

    // Moves the clock to the time (ms from the start) and runs what is due on the main queue.
    void at(std::chrono::milliseconds time) {
        // The argument is a point in time, not a step: at(200ms) after at(100ms) advances by 100
        // ms. Repeating the current time advances by zero and only drains the queue. Times must
        // not decrease within a test, or the step becomes negative.
        clock->advance(time - elapsed());
        drainMainQueue();
    }

    Throttler::Block record(std::string label) {
        return [this, label = std::move(label)] { runs.push_back({label, elapsed()}); };
    }

    DispatchTime start;
    std::vector<ThrottledRun> runs; // main thread only
};

TEST_F(ThrottlerTest, ThrottleAndDebounceRunTheCallsOfABurstAsTheirModesSay) {
    struct Case {
        const char* name;
        bool debounce;
        std::vector<ThrottledRun> expected;
    };
    const Case cases[] = {
        {"throttle", false, {{"first", 0ms}, {"third", 700ms}}},
        {"debounce", true, {{"third", 700ms}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runs.clear();
        // The clock keeps the time reached by the previous case, so each case needs its own zero
        // point for the expected times to hold.
        start = clock->now();
        auto throttler = Throttler::make(0.5, c.debounce);
        throttler->throttle(record("first"));
        at(0ms);
        at(100ms);
        throttler->throttle(record("second"));
        at(200ms);
        throttler->throttle(record("third"));
        at(699ms);
        // The last call came at 200 ms, so the trailing run is due at 200 + 500 = 700 ms. One
        // millisecond earlier only the trailing run may be missing: throttle has run "first",
        // debounce nothing.
        EXPECT_EQ(runs.size(), c.expected.size() - 1);
        at(700ms);
        at(2000ms);
        EXPECT_EQ(runs, c.expected);
    }
}

TEST_F(ThrottlerTest, ACallMoreThanTheIntervalAfterTheLastRunRunsAtOnce) {
    auto throttler = Throttler::make(0.5);
    throttler->throttle(record("a"));
    at(0ms);
    at(500ms);
    throttler->throttle(record("exactly the interval"));
    at(500ms);
    EXPECT_EQ(runs.size(), 1u) << "an elapsed time equal to the interval waits";
    at(1000ms);
    // The last run was at 1000 ms, so 1501 ms is 501 ms later, just past the interval, and the
    // next call need not wait.
    at(1501ms);
    throttler->throttle(record("later"));
    at(1501ms);
    EXPECT_EQ(runs, (std::vector<ThrottledRun>{{"a", 0ms}, {"exactly the interval", 1000ms}, {"later", 1501ms}}));
}

TEST_F(ThrottlerTest, CancelAndDestructionKeepThePendingBlockFromRunning) {
    auto throttler = Throttler::make(0.5, true);
    throttler->throttle(record("cancelled"));
    at(100ms);
    throttler->cancel();
    at(1000ms);
    EXPECT_TRUE(runs.empty());

    throttler->throttle(record("after cancel"));
    // The debounced call was made at 1000 ms and is due 500 ms later; the cancel before it must
    // not block new calls.
    at(1500ms);
    EXPECT_EQ(runs, (std::vector<ThrottledRun>{{"after cancel", 1500ms}}));

    throttler->throttle(record("destroyed"));
    throttler.reset();
    at(3000ms);
    EXPECT_EQ(runs.size(), 1u);

    // A job already handed to the main queue is cancelled too.
    auto immediate = Throttler::make(0.5);
    immediate->throttle(record("queued"));
    immediate.reset();
    // The clock already stands at 3000 ms, so this only drains the queue, where the block would
    // run if it were still live.
    at(3000ms);
    EXPECT_EQ(runs.size(), 1u);
}

} // namespace
} // namespace kolvane
