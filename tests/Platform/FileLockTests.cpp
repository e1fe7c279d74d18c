/*
 * Takes one lock file twice, within a process and across a fork, to pin down how a lock is
 * refused, waited for, reported and given up. A result has two layers: the outer one tells whether
 * the attempt itself worked, the inner one whether the lock was obtained.
 */
#include "Platform/Foundation/FileLock.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, OneHolderAtATimeAndAWaitThatEnds) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "held.lock";
    auto first = FileLock::tryAcquire(file);
    ASSERT_TRUE(first && *first);

    auto second = FileLock::tryAcquire(file);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a second holder while the first one holds it";
    auto waited = FileLock::acquire(file, 50ms);
    // Running out of time is an error, while tryAcquire succeeds with an empty lock. The message
    // counts whole seconds, so 50 ms reads as 0.
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error()->localizedDescription(), "Another kolvane process has held " + file.string() +
                                                          " for longer than 0 seconds: try again once it has finished");

    first->reset();
    EXPECT_TRUE(FileLock::acquire(file, 50ms));
}

TEST(FileLock, AWaiterIsToldOnceWhichProcessHoldsTheLock) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "named.lock";
    EXPECT_EQ(FileLock::holder(file), std::nullopt) << "no file, no holder";
    auto held = FileLock::tryAcquire(file);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(FileLock::holder(file), ::getpid());

    std::vector<std::optional<pid_t>> told;
    // The notice is due after 20 ms of a 200 ms wait. A single entry in told shows that it is not
    // repeated in the time left.
    const auto waited =
        FileLock::acquire(file, 200ms, {20ms, [&](std::optional<pid_t> holder) { told.push_back(holder); }});
    EXPECT_FALSE(waited);
    EXPECT_EQ(told, std::vector<std::optional<pid_t>>{::getpid()});
}

TEST(FileLock, AKilledHolderGivesTheLockUp) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "killed.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = FileLock::tryAcquire(file);
        const char held = lock && *lock ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    // This read blocks until the child has tried the lock, so the parent cannot get there first.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    auto busy = FileLock::tryAcquire(file);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy);
    EXPECT_EQ(FileLock::holder(file), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(FileLock::holder(file), std::nullopt) << "an ended holder is named no more";
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(FileLock::acquire(file, 5s));
}

} // namespace
} // namespace kolvane
