/*
 * Checks which thread counts as the main one and how the main queue is emptied. Blocks sent to the
 * main queue stay there until a thread drains it, so most tests submit work, drain and compare
 * what ran. The draining thread takes over the role of main thread, and this outlasts the drain; a
 * test that drains elsewhere must therefore take the role back. The death tests cover a nested
 * drain and the endless main loop.
 */
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(MainQueue, InitialThreadIsMainAndWorkersAreNot) {
    EXPECT_TRUE(Thread::isMainThread());
    // Starts as true, so the test also fails if the block never runs and stores nothing.
    std::atomic<bool> onMain{true};
    DispatchGroup group;
    DispatchQueue::global().async(group, [&] { onMain = Thread::isMainThread(); });
    group.wait();
    EXPECT_FALSE(onMain.load());
    onMain = true;
    std::thread([&] { onMain = Thread::isMainThread(); }).join();
    EXPECT_FALSE(onMain.load());
}

TEST(MainQueue, DrainRunsWhatIsPendingInOrderOnTheDrainingThread) {
    std::vector<int> order; // main thread only
    bool allOnMain = true;
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::main().async([&, i] {
            order.push_back(i);
            allOnMain = allOnMain && Thread::isMainThread() && DispatchQueue::main().isCurrent();
            // Added during the drain: waits for the next one.
            if (i == 0) DispatchQueue::main().async([&] { order.push_back(10); });
        });
    }
    // Block 0 queues another block while this drain is running. Only the three that were pending
    // at the start count here; the fourth is left for the next call.
    EXPECT_EQ(drainMainQueue(), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10}));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(drainMainQueue(), 0u);
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThread) {
    std::atomic<int> result{0};
    // The result 0 means not yet run, 42 run on the main thread and -1 run elsewhere.
    std::thread worker([&] { result = DispatchQueue::main().sync([] { return Thread::isMainThread() ? 42 : -1; }); });
    // The worker is blocked in sync until this thread drains, so joining it first would wait
    // forever.
    EXPECT_TRUE(drainMainQueueUntil([&] { return result.load() != 0; }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
}

TEST(MainQueue, DrainUntilStopsAtTheConditionOrTheLimit) {
    std::atomic<bool> flag{false};
    // The flag is set after two hops, first through the pool and then back to main, so the queue
    // may still be empty when the draining begins.
    DispatchQueue::global().async([&] { DispatchQueue::main().async([&] { flag = true; }); });
    EXPECT_TRUE(drainMainQueueUntil([&] { return flag.load(); }));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(drainMainQueueUntil([] { return false; }, 40ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 40ms);
}

TEST(MainQueue, TheDrainingThreadBecomesTheMainThread) {
    std::atomic<bool> mainWhileDraining{false};
    DispatchQueue::main().async([&] { mainWhileDraining = Thread::isMainThread(); });
    std::thread other([] { drainMainQueue(); });
    other.join();
    EXPECT_TRUE(mainWhileDraining.load());
    // The role stays with the other thread even after it has ended.
    EXPECT_FALSE(Thread::isMainThread());
    // Nothing is pending; this drain only makes the test thread the main thread again, which the
    // other tests in the process rely on.
    drainMainQueue();
    EXPECT_TRUE(Thread::isMainThread());
}

TEST(MainQueueDeathTest, DrainingFromAMainBlockStops) {
    // The block is only queued at first; the second call runs it, and the drain inside it is the
    // one that must stop the process.
    EXPECT_DEATH(
        {
            DispatchQueue::main().async([] { drainMainQueue(); });
            drainMainQueue();
        },
        "the main queue was drained from a block running on it");
}

// The loop does not return, so the process has to end from within a block. Exit code 7 shows that
// the block ran on the main thread, and 1 would mean another thread.
TEST(MainQueueDeathTest, DispatchMainRunsBlocksForever) {
    EXPECT_EXIT(
        {
            DispatchQueue::global().async(
                [] { DispatchQueue::main().async([] { std::exit(Thread::isMainThread() ? 7 : 1); }); });
            dispatchMain();
        },
        testing::ExitedWithCode(7), "");
}

} // namespace
} // namespace kolvane
