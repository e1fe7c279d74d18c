/*
 * Checks time arithmetic, delayed blocks and work items. The fixture replaces the system clock
 * with a manual one, so deadlines pass only when a test advances it, and due blocks for the main
 * queue then run in the next drain. Work sent to pool queues runs on other threads, so those tests
 * wait for a result. A single test uses the real clock, and the work item tests hold queues with
 * semaphores to choose the moment of a cancel.
 */
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(DispatchTime, ArithmeticSaturatesAndTakesSeconds) {
    const DispatchTime start(10s);
    EXPECT_EQ((start + 1.5).sinceEpoch(), 11500ms);
    EXPECT_EQ((start + -2.0).sinceEpoch(), 8s);
    // A NaN has no usable length, so the time stays as it is. The infinities go to the two ends of
    // the range, distantFuture() and DispatchTime().
    EXPECT_EQ(start + std::numeric_limits<double>::quiet_NaN(), start);
    EXPECT_EQ(start + std::numeric_limits<double>::infinity(), DispatchTime::distantFuture());
    EXPECT_EQ(start + -std::numeric_limits<double>::infinity(), DispatchTime());
    EXPECT_EQ(DispatchTime::distantFuture() + 5s, DispatchTime::distantFuture());
    // Ten seconds minus twenty would be negative, so the result stops at the earliest time.
    EXPECT_EQ(start - 20s, DispatchTime());
    EXPECT_EQ((start + 3s) - start, 3s);
}

// Installs a manual clock for the test and puts the system clock back afterwards.
class ManualClockTest : public testing::Test {
  protected:
    // setCurrent() hands back the clock it replaces. That one must be kept, or later tests would
    // run with a clock that stands still.
    void SetUp() override { previous_ = DispatchClock::setCurrent(clock); }
    void TearDown() override { DispatchClock::setCurrent(previous_); }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();

  private:
    std::shared_ptr<DispatchClock> previous_;
};

TEST_F(ManualClockTest, DelayedBlocksRunOnlyOnceTheClockReachesTheirDeadline) {
    EXPECT_EQ(DispatchTime::now(), clock->now());
    std::vector<std::string> ran; // main thread only
    // The longest delay is submitted first, so the order of the results cannot come from the order
    // of the calls.
    DispatchQueue::main().asyncAfter(5s, [&] { ran.push_back("5s"); });
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 2.0, [&] { ran.push_back("2s"); });
    DispatchQueue::main().asyncAfter(2s, [&] { ran.push_back("2s again"); });
    DispatchQueue::main().asyncAfter(DispatchTime::distantFuture(), [&] { ran.push_back("never"); });

    // At 1999 ms the blocks due at 2 s are one millisecond short; the next step reaches the
    // deadline exactly, which is enough to submit them.
    clock->advance(1999ms);
    EXPECT_EQ(drainMainQueue(), 0u);
    clock->advance(1ms);
    EXPECT_EQ(drainMainQueue(), 2u);
    // Both blocks have the same deadline and keep the order in which they were submitted, although
    // one was given as a time and the other as a delay.
    EXPECT_EQ(ran, (std::vector<std::string>{"2s", "2s again"}));
    clock->advance(10s);
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"2s", "2s again", "5s"}));
    // Even a year later the block at distantFuture() is not due.
    clock->advance(std::chrono::hours(24 * 365));
    EXPECT_EQ(drainMainQueue(), 0u);
}

TEST_F(ManualClockTest, PastDeadlinesSubmitAtOnce) {
    std::atomic<int> ran{0};
    // The clock is not advanced in this test: a deadline that is past or equal to now must not
    // wait for the next step.
    DispatchQueue::main().asyncAfter(-3s, [&] { ++ran; });
    DispatchQueue::main().asyncAfter(DispatchTime::now(), [&] { ++ran; });
    EXPECT_EQ(drainMainQueue(), 2u);
    EXPECT_EQ(ran.load(), 2);
}

TEST_F(ManualClockTest, CancelledDelayedWorkNeverRunsAndFreesItsBlock) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    std::atomic<bool> ran{false};
    // The block owns the token alone after the move, so the weak pointer shows when the block is
    // destroyed.
    auto item = DispatchQueue::global().asyncAfter(1s, [&ran, token = std::move(token)] { ran = true; });
    item->cancel();
    EXPECT_TRUE(item->isCancelled());
    // The item is still held here and its deadline has not come, so the cancel itself must have
    // freed the block.
    EXPECT_TRUE(weak.expired());

    std::atomic<bool> later{false};
    // This block has the same deadline as the cancelled one. Once it has run, the clock is known
    // to have reached the time at which the other would have been due.
    DispatchQueue::global().asyncAfter(1s, [&] { later = true; });
    clock->advance(1s);
    ASSERT_TRUE(test::waitFor([&] { return later.load(); }));
    DispatchQueue::global().sync([] {});
    EXPECT_FALSE(ran.load());
}

TEST_F(ManualClockTest, DelayedWorkReachesPoolQueues) {
    DispatchQueue serial("delayed");
    std::vector<int> order; // guarded by serial
    // Submitted as 3, 2, 1 and made due by a single step of 3 s, the blocks must still run by
    // deadline as 1, 2, 3.
    for (int i = 3; i >= 1; --i)
        serial.asyncAfter(std::chrono::seconds(i), [&order, i] { order.push_back(i); });
    clock->advance(3s);
    // The size is read on the serial queue because the vector has no lock of its own.
    ASSERT_TRUE(test::waitFor([&] { return serial.sync([&] { return order.size(); }) == 3; }));
    EXPECT_EQ(serial.sync([&] { return order; }), (std::vector<int>{1, 2, 3}));
}

TEST(DispatchTimer, RealClockFiresAfterTheDelay) {
    std::atomic<bool> ran{false};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firedAt;
    DispatchQueue::global().asyncAfter(30ms, [&] {
        // The time is written before the atomic flag is set and read only after the flag is seen,
        // so the plain variable needs no lock.
        firedAt = std::chrono::steady_clock::now();
        ran = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return ran.load(); }));
    EXPECT_GE(firedAt - start, 30ms);
}

TEST(DispatchWorkItem, CancelledItemNeverRunsButStillLeavesItsGroup) {
    DispatchQueue queue("items");
    DispatchSemaphore gate;
    // Keeps the serial queue busy, so that neither item can start before the cancel below.
    queue.async([&] { gate.wait(); });
    std::atomic<int> ran{0};
    // The different steps tell the items apart: 1 means only the kept one ran, 100 only the
    // cancelled one, and 101 both.
    auto cancelled = DispatchWorkItem::make([&] { ran += 100; });
    auto kept = DispatchWorkItem::make([&] { ++ran; });
    DispatchGroup group;
    queue.async(group, cancelled);
    queue.async(group, kept);
    cancelled->cancel();
    gate.signal();
    // The group becomes empty only if the cancelled item leaves it too; otherwise this wait would
    // time out.
    ASSERT_EQ(group.wait(20s), DispatchTimeoutResult::success);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(kept->isCancelled());

    // perform() runs on the calling thread, unless cancelled.
    kept->perform();
    EXPECT_EQ(ran.load(), 2);
    kept->cancel();
    kept->perform();
    EXPECT_EQ(ran.load(), 2);
}

TEST(DispatchWorkItem, CancelWhileRunningLetsTheRunFinish) {
    DispatchSemaphore started;
    DispatchSemaphore proceed;
    std::atomic<bool> finished{false};
    auto item = DispatchWorkItem::make([&] {
        started.signal();
        proceed.wait();
        finished = true;
    });
    DispatchQueue::global().async(item);
    // Cancelling before the block has started would keep it from running at all, so the test waits
    // until it is inside.
    started.wait();
    item->cancel();
    proceed.signal();
    EXPECT_TRUE(test::waitFor([&] { return finished.load(); }));
}

TEST(DispatchWorkItem, BarrierFlagOrdersTheItemOnAConcurrentQueue) {
    DispatchQueue queue("flags", QoS::default_, DispatchQueue::Attributes::concurrent);
    DispatchSemaphore gate;
    std::atomic<bool> earlierDone{false};
    std::atomic<bool> sawEarlierDone{false};
    queue.async([&] {
        gate.wait();
        earlierDone = true;
    });
    DispatchGroup group;
    // Without the barrier flag this item could run beside the block at the gate and read false.
    queue.async(group,
                DispatchWorkItem::make([&] { sawEarlierDone = earlierDone.load(); }, QoS::utility, {.barrier = true}));
    gate.signal();
    ASSERT_EQ(group.wait(20s), DispatchTimeoutResult::success);
    EXPECT_TRUE(sawEarlierDone.load());
}

} // namespace
} // namespace kolvane
