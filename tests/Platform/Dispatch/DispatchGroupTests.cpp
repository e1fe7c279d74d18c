/*
 * Checks how groups and semaphores count, wait and time out. Semaphores hold blocks back at a
 * known point, so the tests can look at a group while members are outstanding. Blocks for the main
 * queue run only when the test drains it, which makes the moment of a notification visible.
 */
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(DispatchGroup, NotifyRunsOnItsQueueOnceEveryMemberLeft) {
    DispatchGroup group;
    DispatchSemaphore gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::global().async(group, [&] {
            gate.wait();
            ++done;
        });
    }
    group.enter(); // a member outside any queue
    // The value -1 means that the notification has not run, which no count from 0 to 3 can be
    // mistaken for.
    std::atomic<int> seenAtNotify{-1};
    bool notifiedOnMain = false;
    group.notify(DispatchQueue::main(), [&] {
        seenAtNotify = done.load();
        notifiedOnMain = Thread::isMainThread();
    });
    for (int i = 0; i < 3; ++i)
        gate.signal();
    ASSERT_TRUE(test::waitFor([&] { return done.load() == 3; }));
    // The three blocks have counted, but the enter() made by hand still keeps the group open, so
    // nothing may be queued on main yet.
    EXPECT_EQ(drainMainQueue(), 0u) << "notified before the last member left";
    group.leave();
    ASSERT_TRUE(drainMainQueueUntil([&] { return seenAtNotify.load() != -1; }));
    EXPECT_EQ(seenAtNotify.load(), 3);
    EXPECT_TRUE(notifiedOnMain);

    // An empty group notifies at once.
    std::atomic<bool> ran{false};
    DispatchGroup empty;
    empty.notify(DispatchQueue::global(), [&] { ran = true; });
    EXPECT_TRUE(test::waitFor([&] { return ran.load(); }));
}

TEST(DispatchGroup, WaitTimesOutWhileAMemberIsOutstanding) {
    DispatchGroup group;
    // A group without members succeeds even with no time to wait.
    EXPECT_EQ(group.wait(0ms), DispatchTimeoutResult::success);
    group.enter();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(group.wait(50ms), DispatchTimeoutResult::timedOut);
    // Only the lower bound is checked; a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

    std::thread leaver([&] { group.leave(); });
    EXPECT_EQ(group.wait(20s), DispatchTimeoutResult::success);
    leaver.join();
    group.wait(); // empty again: returns at once
}

TEST(DispatchGroupDeathTest, LeaveWithoutEnterStops) {
    // The call runs in a child process, and the text is a regular expression, hence the escaped
    // brackets.
    EXPECT_DEATH(DispatchGroup().leave(), "DispatchGroup.leave\\(\\) called more often than enter\\(\\)");
}

TEST(DispatchSemaphore, CountsSignalsAndTimesOut) {
    DispatchSemaphore semaphore(1);
    // The count goes from 1 to 0, and the next wait times out without changing it. Two signals
    // make it 2, two waits bring it back to 0, and the last one times out again.
    EXPECT_EQ(semaphore.wait(0ms), DispatchTimeoutResult::success);
    EXPECT_EQ(semaphore.wait(20ms), DispatchTimeoutResult::timedOut);
    semaphore.signal();
    semaphore.signal();
    semaphore.wait();
    EXPECT_EQ(semaphore.wait(0ms), DispatchTimeoutResult::success);
    EXPECT_EQ(semaphore.wait(0ms), DispatchTimeoutResult::timedOut);
}

} // namespace
} // namespace kolvane
