/*
 * Puts the locking helpers under real contention and checks a box that holds its object weakly.
 * Six threads each make 20000 changes to one value, and the exact total afterwards shows that no
 * change was lost. The main thread joins them all before it reads that total.
 */
#include "KolvaneKit/Helpers/Atomic.hpp"
#include "KolvaneKit/Helpers/UnfairLock.hpp"
#include "KolvaneKit/Helpers/WeakObject.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 20000;

TEST(Atomic, SerialisesMutationsAndReadsCopies) {
    Atomic<std::vector<int>> values(std::vector<int>{});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                values.mutate([](std::vector<int>& v) { v.push_back(1); });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(values.wrappedValue().size(), static_cast<std::size_t>(kThreads * kRounds));

    // wrappedValue() hands out a copy, so clearing it must leave the guarded vector at 6 * 20000 =
    // 120000 elements.
    auto copy = values.wrappedValue();
    copy.clear();
    EXPECT_EQ(values.mutate([](std::vector<int>& v) { return v.size(); }),
              static_cast<std::size_t>(kThreads * kRounds));
}

TEST(UnfairLock, CopiesShareOneLock) {
    UnfairLock lock;
    long counter = 0; // guarded by lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread runs on its own copy of the lock; the count is exact only if the copies
        // exclude one another.
        threads.emplace_back([&counter, copy = lock]() mutable {
            for (int i = 0; i < kRounds; ++i)
                copy.execute([&] { ++counter; });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(lock.execute([&] { return counter; }), long{kThreads} * kRounds);
}

TEST(UnfairLockDeathTest, UseAfterInvalidateStops) {
    UnfairLock lock;
    UnfairLock other = lock;
    lock.invalidate();
    // The statement dies in a child process, so this one goes on and can still use other.
    EXPECT_DEATH(lock.lock(), "UnfairLock used after invalidate\\(\\)");
    // The word lives on for the copies that still hold it.
    EXPECT_EQ(other.execute([] { return 3; }), 3);
}

TEST(WeakObject, ReadsAbsentOnceTheObjectIsGoneAndCanBeSetAgain) {
    auto object = std::make_shared<std::string>("first");
    WeakObject<std::string> box(object);
    EXPECT_EQ(object.use_count(), 1) << "the box must not keep its object alive";
    ASSERT_TRUE(box.object());
    EXPECT_EQ(*box.object(), "first");
    // Drops the only strong reference, which destroys the string.
    object.reset();
    EXPECT_EQ(box.object(), nullptr);

    auto second = std::make_shared<std::string>("second");
    box.setObject(second);
    ASSERT_TRUE(box.object());
    EXPECT_EQ(*box.object(), "second");
}

} // namespace
} // namespace kolvane
