/*
 * Exercises two things: cancel handles that run a stored block at most once, on cancel or on
 * release of the last reference, and delayed blocks that live only as long as their handle is
 * kept. The handle tests drive cancel() from one thread, from inside the block and from two
 * threads at once. The delay tests replace the current dispatch clock with a manual one, so a
 * delay passes only when the test advances it. Blocks still run on a real queue, which is why
 * their results are awaited.
 */
#include "KolvaneKit/Extensions/DispatchQueue+Additions.hpp"
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(AnyCancellable, RunsItsBlockOnceWhetherCancelledOrReleased) {
    int runs = 0;
    auto handle = AnyCancellable::make([&] { ++runs; });
    handle->cancel();
    handle->cancel();
    EXPECT_EQ(runs, 1);
    handle.reset();
    EXPECT_EQ(runs, 1);

    // Never cancelled: releasing the last reference runs the block.
    auto released = AnyCancellable::make([&] { ++runs; });
    // The second reference shows that the block waits for the last owner: the first reset() leaves
    // runs at 1 and the second takes it to 2.
    auto copy = released;
    released.reset();
    EXPECT_EQ(runs, 1);
    copy.reset();
    EXPECT_EQ(runs, 2);
}

TEST(AnyCancellable, ABlockThatCancelsItsOwnHandleNeitherDeadlocksNorRunsTwice) {
    int runs = 0;
    std::shared_ptr<AnyCancellable> handle;
    // The handle is captured by reference because it is still null while the lambda is built; a
    // copy taken here would stay null.
    handle = AnyCancellable::make([&] {
        ++runs;
        handle->cancel();
    });
    handle->cancel();
    EXPECT_EQ(runs, 1);

    // The same from the release of the last reference.
    AnyCancellable* self = nullptr;
    // reset() empties the shared_ptr before it destroys the object, so the block could not reach
    // the handle through `released` and uses a raw pointer instead.
    auto released = AnyCancellable::make([&] {
        ++runs;
        self->cancel();
    });
    self = released.get();
    released.reset();
    EXPECT_EQ(runs, 2);
}

TEST(AnyCancellable, ConcurrentCancelsRunTheBlockOnceAndWaitForIt) {
    // `entered` tells the test that the first cancel is inside the block, and `proceed` holds it
    // there until the second cancel has been observed.
    DispatchSemaphore entered;
    DispatchSemaphore proceed;
    std::atomic<int> runs{0};
    std::atomic<bool> blockFinished{false};
    auto handle = AnyCancellable::make([&] {
        ++runs;
        entered.signal();
        proceed.wait();
        blockFinished = true;
    });
    std::thread first([&] { handle->cancel(); });
    entered.wait();
    std::atomic<bool> secondReturned{false};
    // A plain bool is enough: the second thread writes it and the test reads it only after join().
    bool finishedWhenSecondReturned = false;
    std::thread second([&] {
        handle->cancel();
        finishedWhenSecondReturned = blockFinished.load();
        secondReturned = true;
    });
    // The wait is expected to time out, since the second cancel may not return while the block is
    // still held.
    EXPECT_FALSE(test::waitFor([&] { return secondReturned.load(); }, 50ms));
    proceed.signal();
    first.join();
    second.join();
    EXPECT_TRUE(finishedWhenSecondReturned);
    EXPECT_EQ(runs.load(), 1);
}

TEST(AnyCancellable, IsComparedAndHashedByIdentity) {
    auto block = [] {};
    auto a = AnyCancellable::make(block);
    auto b = AnyCancellable::make(block);
    EXPECT_FALSE(*a == *b);
    EXPECT_TRUE(*a == *a);
    std::hash<AnyCancellable> hash;
    EXPECT_EQ(hash(*a), hash(*a));
    // The set hashes and compares the pointers, so the repeated `a` collapses and two entries
    // remain.
    std::unordered_set<std::shared_ptr<AnyCancellable>> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AnyCancellable, EmptyIsOneSharedHandleThatDoesNothing) {
    const auto& first = AnyCancellable::empty();
    EXPECT_EQ(first.get(), AnyCancellable::empty().get());
    first->cancel();
    first->cancel();
    EXPECT_EQ(first.get(), AnyCancellable::empty().get());
}

class AsyncAfterDelay : public testing::Test {
  protected:
    void SetUp() override { previous_ = DispatchClock::setCurrent(clock); }
    void TearDown() override { DispatchClock::setCurrent(previous_); }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();

  private:
    std::shared_ptr<DispatchClock> previous_;
};

TEST_F(AsyncAfterDelay, RunsOnlyWhileTheHandleIsKept) {
    DispatchQueue queue("delayed");
    std::vector<int> ran; // guarded by queue
    auto kept = asyncAfterDelay(queue, 2, QoS::utility, [&] { ran.push_back(1); });
    // Once moved into the block, the token has no other strong owner, so the weak pointer expires
    // exactly when the last copy of the block is destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> tokenAlive = token;
    auto dropped = asyncAfterDelay(queue, 1, QoS::utility, [&ran, token = std::move(token)] { ran.push_back(2); });
    dropped.reset();
    EXPECT_TRUE(tokenAlive.expired()) << "a released handle keeps its block alive";

    // Two seconds pass both deadlines, 1 s and 2 s, so a dropped block that was still scheduled
    // would also have run.
    clock->advance(2s);
    ASSERT_TRUE(test::waitFor([&] { return queue.sync([&] { return ran.size(); }) == 1; }));
    EXPECT_EQ(queue.sync([&] { return ran; }), std::vector<int>{1});
    kept->cancel(); // after the run: no effect
    EXPECT_EQ(queue.sync([&] { return ran; }), std::vector<int>{1});
}

TEST_F(AsyncAfterDelay, AKeptHandleDoesNotHoldTheBlockAfterItRan) {
    DispatchQueue queue("delayed");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> tokenAlive = token;
    std::atomic<bool> ran{false};
    auto handle = asyncAfterDelay(queue, 0.5, QoS::background, [&ran, token = std::move(token)] { ran = true; });
    clock->advance(500ms);
    ASSERT_TRUE(test::waitFor([&] { return ran.load(); }));
    // Awaited separately, because `ran` is set inside the block while the block itself can be
    // released only after it returns.
    EXPECT_TRUE(test::waitFor([&] { return tokenAlive.expired(); }));
}

} // namespace
} // namespace kolvane
