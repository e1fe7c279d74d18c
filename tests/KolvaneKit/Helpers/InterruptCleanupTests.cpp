/*
 * Tests deletion of temporary items, which happens either when the value tracking them goes away
 * or when an interrupt sweeps up everything still tracked. Tracking, releasing and writing all go
 * through the writing lock, and once an interrupt has run that lock is no longer given out.
 * Because this state lasts for the rest of the process, the interrupt tests run inside
 * EXPECT_EXIT, which gives each a child process of its own. The child reports through its exit
 * code: 0 means success and any other number names the check that failed.
 */
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "support/TestSupport.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// A folder of many subfolders: its link count falls as soon as a removal of it
// has begun, long before the removal ends.
void makeWideFolder(const fs::path& folder, int count) {
    // Each subfolder adds one link to its parent on file systems that count them, so 1000
    // subfolders give about 1002 links.
    fs::create_directories(folder);
    for (int index = 0; index < count; ++index)
        fs::create_directory(folder / std::to_string(index));
}

// A missing path counts as 0, which differs from the count of any existing folder, so a wait for a
// change also ends when the folder is already gone.
nlink_t linkCount(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

// The lock lives only until this function returns, so the caller can take it again for its own
// writes.
InterruptCleanup::Item tracked(const fs::path& path) {
    const auto writing = InterruptCleanup::lockForWriting();
    EXPECT_TRUE(writing);
    return InterruptCleanup::track(path, *writing);
}

// The inner block matters: its end destroys the values, and the checks after it see what that did
// to the disk.
TEST(InterruptCleanup, AnItemGoesWithItsValueUnlessReleased) {
    test::TemporaryDirectory root;
    const auto removed = root.path() / "removed";
    const auto moved = root.path() / "moved";
    const auto kept = root.path() / "kept";
    {
        auto first = tracked(removed);
        test::writeFile(removed / "a" / "b", "x");
        auto second = tracked(kept);
        test::writeFile(kept / "c", "x");
        // A moved value takes the item along; the one moved from does nothing.
        auto taken = std::move(first);
        EXPECT_TRUE(fs::exists(removed));
        // Both release and track demand proof of the held lock. The path given to the third item
        // is never created, so its removal finds nothing to delete.
        const auto writing = InterruptCleanup::lockForWriting();
        ASSERT_TRUE(writing);
        second.release(*writing);
        auto third = InterruptCleanup::track(moved, *writing);
        EXPECT_FALSE(third.remove()) << "a missing item is no failure";
    }
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(test::readFile(kept / "c"), "x");
}

// Exit codes: 2 a tracked item survived, 3 the released one was deleted, 4 the lock was still
// given, 5 a write was not refused with the expected text, 6 a copy went ahead. The second item
// never exists on disk, so the sweep must cope with that too. The values are still in scope during
// the checks, so only the interrupt can have removed anything.
TEST(InterruptCleanup, AnInterruptRemovesEveryTrackedItemAndRefusesAllLaterWrites) {
    test::TemporaryDirectory root;
    // For good: the process that sees the interrupt only ends.
    EXPECT_EXIT(
        {
            auto first = tracked(root.path() / "first");
            auto second = tracked(root.path() / "second");
            auto released = tracked(root.path() / "released");
            test::writeFile(first.path() / "package" / "index.js", "x");
            test::writeFile(released.path() / "index.js", "x");
            if (auto writing = InterruptCleanup::lockForWriting()) released.release(*writing);
            InterruptCleanup::removeAllForInterrupt();
            if (fs::exists(first.path()) || fs::exists(second.path())) ::_exit(2);
            if (!fs::exists(released.path() / "index.js")) ::_exit(3);
            if (InterruptCleanup::lockForWriting()) ::_exit(4);
            auto refused = InterruptCleanup::write([] { return Result<Unit>(Unit{}); });
            if (refused || refused.error().localizedDescription() != "The operation was interrupted") ::_exit(5);
            // A copy into a tracked item stops at its first piece.
            auto copied =
                copyItemInterruptibly(URL::fileURL(released.path(), true), URL::fileURL(root.path() / "copy", true));
            if (copied || fs::exists(root.path() / "copy")) ::_exit(6);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The result is read before the join, because joining would itself wait for the removal and hide
// an interrupt that returned too early. The full link count is taken before the thread starts,
// otherwise the loop could compare against a folder already shrinking.
TEST(InterruptCleanup, AnInterruptDuringARemovalWaitsForItToFinish) {
    test::TemporaryDirectory root;
    EXPECT_EXIT(
        {
            const auto folder = root.path() / "wide";
            makeWideFolder(folder, 1000);
            const auto whole = linkCount(folder);
            auto item = tracked(folder);
            std::thread removal([&] { item.remove(); });
            // Once the removal has begun, an interrupt must not return before it has ended.
            while (linkCount(folder) == whole) {
            }
            InterruptCleanup::removeAllForInterrupt();
            const bool gone = !fs::exists(folder);
            removal.join();
            ::_exit(gone ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Exit codes: 2 the interrupt returned during the write, 3 the write was refused although it began
// first, 4 the folder survived.
TEST(InterruptCleanup, AnInterruptWaitsForTheWriteUnderWay) {
    test::TemporaryDirectory root;
    EXPECT_EXIT(
        {
            const auto folder = root.path() / "staged";
            auto item = tracked(folder);
            fs::create_directory(folder);
            std::atomic<bool> writing = false;
            std::atomic<bool> interrupted = false;
            std::thread writer([&] {
                auto written = InterruptCleanup::write([&]() -> Result<Unit> {
                    // Set from inside the write, so the main thread calls the interrupt only when
                    // the write has already been let in.
                    writing = true;
                    // The interrupt must not get through while this write is under way.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (interrupted) ::_exit(2);
                    // Written after the pause, so the interrupt has to delete this file as well.
                    // Had it swept earlier, the file would be left behind.
                    test::writeFile(folder / "index.js", "x");
                    return Unit{};
                });
                if (!written) ::_exit(3);
            });
            while (!writing) {
            }
            InterruptCleanup::removeAllForInterrupt();
            interrupted = true;
            writer.join();
            ::_exit(fs::exists(folder) ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kolvane
