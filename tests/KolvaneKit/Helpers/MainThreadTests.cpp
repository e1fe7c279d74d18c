/*
 * Checks which blocks run at once and which wait for the main queue. Blocks handed over from the
 * main thread or another one record their run in local variables, and what is queued waits for
 * drainMainQueue(), which returns how many blocks it ran. The delay test swaps in a manual clock,
 * so its time moves by advance() alone.
 */
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(MainThread, OnTheMainThreadCurrentOrAsyncRunsAtOnceAndAsyncWaits) {
    ASSERT_TRUE(Thread::isMainThread());
    std::vector<std::string> order; // main thread only
    DispatchQueue::main().async([&] { order.push_back("queued earlier"); });

    // Runs inline, ahead of the block that was queued before it.
    mainCurrentOrAsync([&] { order.push_back("current"); });
    EXPECT_EQ(order, std::vector<std::string>{"current"});

    mainAsync(0, [&] { order.push_back("async"); });
    EXPECT_EQ(order, std::vector<std::string>{"current"});

    EXPECT_EQ(drainMainQueue(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"current", "queued earlier", "async"}));
}

TEST(MainThread, FromAnotherThreadCurrentOrAsyncGoesThroughTheMainQueue) {
    std::atomic<int> ranOnMain{0};
    std::atomic<bool> ranInsideCall{false};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        mainCurrentOrAsync([&] {
            if (!returned.load()) ranInsideCall = true;
            if (Thread::isMainThread()) ++ranOnMain;
        });
        returned = true;
        mainCurrentOrAsync([&] { ranOnMain += 10; });
    });
    // Nobody drains the queue here, so join() returns only if the calls do not wait for their
    // blocks.
    other.join();
    EXPECT_EQ(ranOnMain.load(), 0);
    EXPECT_EQ(drainMainQueue(), 2u);
    // 1 for the first block, run on the main thread, plus 10 for the second.
    EXPECT_EQ(ranOnMain.load(), 11);
    EXPECT_FALSE(ranInsideCall.load());
}

class MainThreadWithManualClock : public testing::Test {
  protected:
    // setCurrent() returns the clock it replaces, and TearDown() must put that one back for later
    // tests.
    void SetUp() override { previous_ = DispatchClock::setCurrent(clock); }
    void TearDown() override { DispatchClock::setCurrent(previous_); }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();

  private:
    std::shared_ptr<DispatchClock> previous_;
};

TEST_F(MainThreadWithManualClock, MainAsyncAfterADelayWaitsForTheDeadline) {
    std::vector<std::string> ran; // main thread only
    mainAsync(1.5, [&] { ran.push_back("1.5"); });
    // A negative delay is due at once.
    mainAsync(-1, [&] { ran.push_back("past"); });
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(ran, std::vector<std::string>{"past"});
    clock->advance(1499ms);
    EXPECT_EQ(drainMainQueue(), 0u);
    clock->advance(1ms);
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"past", "1.5"}));
}

} // namespace
} // namespace kolvane
