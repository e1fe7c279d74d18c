/*
 * Covers the order, parallelism and blocking rules of serial, concurrent and global queues. Gates,
 * groups and event logs force a certain interleaving or record the one that happened, so most
 * checks do not depend on timing. Several tests use the queue itself as the lock for plain data,
 * writing in async blocks and reading through sync. Calls that would block forever are run as
 * death tests, because they must end the process with a message.
 */
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

// A log that blocks append to from any thread.
class EventLog {
  public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy, so the caller can look through it while blocks go on adding.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Gives the position of the first equal event, or -1 if it has not been logged. Callers
    // compare positions to prove an order, so they must rule out -1 where a smaller position would
    // pass.
    std::ptrdiff_t indexOf(const std::string& event) {
        auto all = events();
        auto found = std::find(all.begin(), all.end(), event);
        return found == all.end() ? -1 : found - all.begin();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Counts blocks running at once and remembers the most seen.
struct Overlap {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int running = ++now;
        int seen = most.load();
        // A failed exchange loads the current maximum into seen, so the loop ends as soon as
        // another thread has stored an equal or higher number. A plain store could overwrite a
        // higher maximum with a lower one.
        while (running > seen && !most.compare_exchange_weak(seen, running)) {
        }
    }
    void leave() { --now; }
};

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    DispatchQueue queue("serial", QoS::utility);
    EXPECT_FALSE(queue.isConcurrent());
    EXPECT_EQ(queue.label(), "serial");
    std::vector<int> order; // guarded by queue
    Overlap overlap;
    // From several threads at once: each thread's blocks keep their order.
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                // The value carries both thread and position: 2007 is block 7 of thread 2. This
                // stays unambiguous because 250 blocks are fewer than 1000.
                queue.async([&, value = t * 1000 + i] {
                    overlap.enter();
                    order.push_back(value);
                    overlap.leave();
                });
            }
        });
    }
    for (auto& thread : submitters)
        thread.join();
    // All submitters have been joined, so this sync stands behind all 1000 blocks and reads the
    // vector while no block is writing to it.
    const auto seen = queue.sync([&] { return order; });
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(overlap.most.load(), 1);
    for (int t = 0; t < 4; ++t) {
        std::vector<int> mine;
        // Blocks of different threads may mix freely, so the order is checked for each thread by
        // itself.
        for (int value : seen)
            if (value / 1000 == t) mine.push_back(value % 1000);
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "thread " << t;
        EXPECT_EQ(mine.size(), 250u);
    }
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksInParallel) {
    for (auto queue : {DispatchQueue("concurrent", QoS::default_, DispatchQueue::Attributes::concurrent),
                       DispatchQueue::global(QoS::userInitiated)}) {
        SCOPED_TRACE(queue.label());
        EXPECT_TRUE(queue.isConcurrent());
        // Each block waits for the other one to have started: only parallel runs finish in time.
        std::atomic<int> started{0};
        std::atomic<int> metPartner{0};
        DispatchGroup group;
        for (int i = 0; i < 2; ++i) {
            queue.async(group, [&] {
                ++started;
                // If the blocks ran one after the other, the first would give up after 10 seconds
                // and only the second would find both started. The result would be 1 and not 2,
                // still within the 20 seconds of the group.
                if (test::waitFor([&] { return started.load() == 2; }, 10s)) ++metPartner;
            });
        }
        EXPECT_EQ(group.wait(20s), DispatchTimeoutResult::success);
        EXPECT_EQ(metPartner.load(), 2);
    }
}

TEST(DispatchQueue, BarrierWaitsForEarlierBlocksAndHoldsLaterOnes) {
    DispatchQueue queue("barrier", QoS::default_, DispatchQueue::Attributes::concurrent);
    EventLog log;
    DispatchSemaphore gate;
    DispatchGroup group;
    for (int i = 0; i < 3; ++i) {
        queue.async(group, [&, i] {
            log.add("before " + std::to_string(i) + " start");
            gate.wait();
            log.add("before " + std::to_string(i) + " end");
        });
    }
    // The barrier is not in the group. Waiting for the group is still enough, as the later blocks
    // in it cannot run before the barrier has ended.
    queue.asyncBarrier([&] {
        log.add("barrier start");
        log.add("barrier end");
    });
    for (int i = 0; i < 3; ++i)
        queue.async(group, [&, i] { log.add("after " + std::to_string(i)); });
    // The three earlier blocks now stand at the gate, so three start entries are all the log can
    // hold if the barrier keeps its place.
    ASSERT_TRUE(test::waitFor([&] { return log.events().size() == 3; }));
    EXPECT_EQ(log.indexOf("barrier start"), -1) << "the barrier ran while earlier blocks were running";
    for (int i = 0; i < 3; ++i)
        gate.signal();
    ASSERT_EQ(group.wait(20s), DispatchTimeoutResult::success);

    const auto barrierStart = log.indexOf("barrier start");
    const auto barrierEnd = log.indexOf("barrier end");
    // Position -1 would satisfy the comparison with the later blocks, so the barrier must be known
    // to have run.
    ASSERT_GE(barrierStart, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(log.indexOf("before " + std::to_string(i) + " end"), barrierStart);
        EXPECT_GT(log.indexOf("after " + std::to_string(i)), barrierEnd);
    }
    // syncBarrier sees every block submitted before it.
    EXPECT_EQ(queue.syncBarrier([&] { return log.events().size(); }), 11u);
}

TEST(DispatchQueue, SyncRunsOnTheCallingThreadAndReturnsOrRethrows) {
    DispatchQueue queue("sync");
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(queue.sync([&] { return std::this_thread::get_id(); }), caller);
    // The thread is the same inside and outside sync, so isCurrent() must depend on the queue
    // being run and not on the thread alone.
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));

    std::string text = "kept";
    // The explicit return type keeps the reference; without it the lambda would return a copy of
    // the string.
    std::string& same = queue.sync([&]() -> std::string& { return text; });
    EXPECT_EQ(&same, &text);

    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
    // The queue was released despite the exception.
    std::atomic<bool> ran{false};
    queue.async([&] { ran = true; });
    // The empty sync waits for the block queued before it. Had the exception left the queue
    // occupied, this call would never return.
    queue.sync([] {});
    EXPECT_TRUE(ran.load());
}

TEST(DispatchQueue, SyncWaitsForBlocksAlreadyQueued) {
    DispatchQueue queue("sync-order");
    DispatchSemaphore gate;
    std::atomic<bool> firstDone{false};
    queue.async([&] {
        gate.wait();
        firstDone = true;
    });
    // This thread is about to block in sync, so another one opens the gate. The semaphore keeps
    // the signal if it comes before the wait.
    std::thread releaser([&] { gate.signal(); });
    EXPECT_TRUE(queue.sync([&] { return firstDone.load(); }));
    releaser.join();
}

TEST(DispatchQueue, NestedSyncAcrossQueuesWorks) {
    DispatchQueue a("a");
    DispatchQueue b("b");
    DispatchQueue c("c", QoS::default_, DispatchQueue::Attributes::concurrent);
    std::atomic<int> result{0};
    DispatchGroup group;
    a.async(group, [&] {
        // One thread holds a, b and c at the same time, and each must report itself as current.
        // That gives 7, and the block on c adds 1 for the expected 8. It joins the group before
        // the outer block leaves, so the group cannot become empty in between.
        result =
            b.sync([&] { return c.sync([&] { return a.isCurrent() && b.isCurrent() && c.isCurrent() ? 7 : -1; }); });
        // A plain sync from a plain block of the same concurrent queue is allowed.
        c.async(group, [&] { result += c.sync([] { return 1; }); });
    });
    ASSERT_EQ(group.wait(20s), DispatchTimeoutResult::success);
    EXPECT_EQ(result.load(), 8);
}

TEST(DispatchQueueDeathTest, SyncThatWouldDeadlockStopsWithAMessage) {
    EXPECT_DEATH(
        {
            DispatchQueue queue("self");
            queue.sync([&] { queue.sync([] {}); });
        },
        "sync on queue \"self\" from a block already running on it would deadlock");
    // The innermost queue here is inner, so looking only at the current queue would miss that
    // outer is held further up the same thread.
    EXPECT_DEATH(
        {
            DispatchQueue outer("outer");
            DispatchQueue inner("inner");
            outer.sync([&] { inner.sync([&] { outer.sync([] {}); }); });
        },
        "sync on queue \"outer\"");
    // A plain sync would be allowed on a concurrent queue, but a barrier waits for the running
    // block, and that block is waiting for the barrier.
    EXPECT_DEATH(
        {
            DispatchQueue queue("readers", QoS::default_, DispatchQueue::Attributes::concurrent);
            queue.sync([&] { queue.syncBarrier([] {}); });
        },
        "sync on queue \"readers\"");
    EXPECT_DEATH(DispatchQueue::main().sync([] {}), "sync on the main queue from the main thread would deadlock");
}

TEST(DispatchQueue, NestedWaitsOnPoolWorkersDoNotStarveThePool) {
    // More blocks than workers, each waiting for work queued behind it: the pool
    // must add workers while they wait.
    const int count = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) * 3;
    std::atomic<int> finished{0};
    DispatchGroup outer;
    for (int i = 0; i < count; ++i) {
        DispatchQueue::global().async(outer, [&] {
            // Each block waits twice for work on other global queues, once through a group and
            // once through a semaphore, so both kinds of waiting are covered.
            DispatchGroup inner;
            DispatchQueue::global(QoS::background).async(inner, [] {});
            inner.wait();
            DispatchSemaphore signalled;
            DispatchQueue::global(QoS::utility).async([&] { signalled.signal(); });
            signalled.wait();
            ++finished;
        });
    }
    ASSERT_EQ(outer.wait(60s), DispatchTimeoutResult::success);
    EXPECT_EQ(finished.load(), count);
}

TEST(DispatchQueue, BlocksAndTheirCapturesAreReleasedAfterRunning) {
    DispatchQueue queue("release");
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    // Moving the pointer into the block makes the block its only owner, so the weak pointer
    // expires exactly when the queue lets the block go.
    queue.async([token = std::move(token)] {});
    queue.sync([] {});
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace kolvane
