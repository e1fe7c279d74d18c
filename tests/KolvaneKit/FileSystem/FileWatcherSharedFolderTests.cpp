// The watcher against real inotify when several roots reach the same folders:
// through links to one folder, a link inside another root, or a link made again.
// inotify has one watch per folder for a descriptor, which every root that
// reaches the folder shares.
#include "FileWatcherTreeFixture.hpp"

#include <functional>

namespace kolvane {
namespace {

using test::FileWatcherTree;
using test::HeldStreams;
using test::makeFiles;
using test::Reported;
namespace fs = std::filesystem;

class FileWatcherSharedFolders : public FileWatcherTree {};

TEST_F(FileWatcherSharedFolders, EveryRootThatReachesAFolderReportsItsChangesUnderItsOwnPath) {
    struct Root {
        fs::path path;   // relative to the case's folder
        fs::path shared; // the shared folder as seen through this root
    };
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& at)> make;
        fs::path shared; // the folder that every root reaches
        std::vector<Root> roots;
    };
    const auto linkToTarget = [](const fs::path& at) {
        fs::create_directories(at / "T");
        fs::create_directory_symlink("T", at / "L");
    };
    const auto chainToTarget = [&](const fs::path& at) {
        linkToTarget(at);
        fs::create_directory_symlink("L", at / "L2");
    };
    const auto linkIntoTarget = [](const fs::path& at) {
        fs::create_directories(at / "T" / "s");
        fs::create_directory_symlink(at / "T" / "s", at / "LS");
    };
    const Case cases[] = {
        {"a link, then its folder", linkToTarget, "T", {{"L", "L"}, {"T", "T"}}},
        {"a folder, then a link to it", linkToTarget, "T", {{"T", "T"}, {"L", "L"}}},
        {"a link, then a link to the link", chainToTarget, "T", {{"L", "L"}, {"L2", "L2"}}},
        {"a link to a link, then that link", chainToTarget, "T", {{"L2", "L2"}, {"L", "L"}}},
        {"a folder, then a link to a folder inside it",
         linkIntoTarget,
         fs::path("T") / "s",
         {{"T", fs::path("T") / "s"}, {"LS", "LS"}}},
        {"a link to a folder inside another root, then that root",
         linkIntoTarget,
         fs::path("T") / "s",
         {{"LS", "LS"}, {"T", fs::path("T") / "s"}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = base_ / ("case-" + std::to_string(index++));
        fs::create_directories(at);
        c.make(at);
        const auto shared = at / c.shared;
        fs::create_directories(shared / "sub");
        std::vector<fs::path> roots;
        for (const auto& root : c.roots)
            roots.push_back(at / root.path);
        Reported events;
        auto watching = watchAll(roots, events);

        // A file in the shared folder, one in a folder below it, a new folder and
        // what is made in it, and a folder renamed there.
        touch(shared / "top.txt");
        touch(shared / "sub" / "below.txt");
        fs::create_directory(shared / "new");
        touch(shared / "new" / "inside.txt");
        fs::rename(shared / "new", shared / "renamed");
        touch(shared / "renamed" / "after.txt");
        for (const auto& root : c.roots) {
            SCOPED_TRACE(root.path);
            const auto seen = at / root.shared;
            EXPECT_TRUE(reported(events, seen / "top.txt", FileWatcherChange::created.rawValue));
            EXPECT_TRUE(reported(events, seen / "sub" / "below.txt", FileWatcherChange::created.rawValue));
            EXPECT_TRUE(reported(events, seen / "new", FileWatcherChange::isDirectory.rawValue));
            EXPECT_TRUE(reported(events, seen / "renamed", FileWatcherChange::renamed.rawValue));
            EXPECT_TRUE(reported(events, seen / "renamed" / "after.txt", FileWatcherChange::created.rawValue));
        }
        expectOnlyBelow(events, roots);
        expectWatchesAsIfStartedNow(watching, roots);
    }
}

// A root inside another one, reached without links, sees its folders under the
// same paths as the outer root: each change is reported once.
TEST_F(FileWatcherSharedFolders, RootInsideAnotherRootReportsEachChangeOnce) {
    for (const bool innerFirst : {false, true}) {
        SCOPED_TRACE(innerFirst ? "the inner root first" : "the outer root first");
        const auto outer = base_ / (innerFirst ? "inner-first" : "outer-first");
        const auto inner = outer / "in";
        fs::create_directories(inner / "sub");
        const auto roots = innerFirst ? std::vector{inner, outer} : std::vector{outer, inner};
        Reported events;
        auto watching = watchAll(roots, events);
        touch(inner / "sub" / "x.txt");
        fs::create_directory(inner / "new");
        fs::rename(inner / "sub", inner / "renamed");
        touch(inner / "renamed" / "after.txt");
        ASSERT_TRUE(reported(events, inner / "renamed" / "after.txt", FileWatcherChange::created.rawValue));
        std::map<std::string, int> times;
        for (const auto& batch : events.batches())
            for (const auto& event : batch)
                ++times[event.eventPath];
        for (const auto& path : {inner / "sub" / "x.txt", inner / "new", inner / "sub", inner / "renamed",
                                 inner / "renamed" / "after.txt"})
            EXPECT_EQ(times[path.string()], 1) << path;
        expectOnlyBelow(events, roots);
        expectWatchesAsIfStartedNow(watching, roots);
    }
}

// A link inside another root is a root of its own, which the other root does not
// follow: when the folder that holds the link moves, the link root's path leads
// nowhere, and its target is no longer watched, whatever the order of the roots.
TEST_F(FileWatcherSharedFolders, LinkRootGoesWhenTheFolderHoldingItMovesWithinAnotherRoot) {
    for (const bool linkFirst : {false, true}) {
        SCOPED_TRACE(linkFirst ? "the link root first" : "the outer root first");
        const auto at = base_ / (linkFirst ? "link-first" : "outer-first");
        const auto outer = at / "O";
        const auto link = outer / "d" / "L";
        fs::create_directories(outer / "d");
        fs::create_directories(at / "far");
        fs::create_directory_symlink(at / "far", link);
        const auto roots = linkFirst ? std::vector{link, outer} : std::vector{outer, link};
        Reported events;
        auto watching = watchAll(roots, events);
        touch(at / "far" / "before.txt");
        ASSERT_TRUE(reported(events, link / "before.txt", FileWatcherChange::created.rawValue));

        fs::rename(outer / "d", outer / "e");
        EXPECT_TRUE(reported(events, link, kRootChanged));
        touch(at / "far" / "left-behind.txt");
        settle(events, outer / "marker");
        expectNothingMentions(events, "left-behind");
        expectOnlyBelow(events, roots);
        expectWatchesAsIfStartedNow(watching, roots);

        // The root is waited for, as a missing root is.
        fs::create_directories(outer / "d");
        fs::create_directory_symlink(at / "far", link);
        touch(at / "far" / "back.txt");
        EXPECT_TRUE(reported(events, link / "back.txt", FileWatcherChange::created.rawValue));
        expectOnlyBelow(events, roots);
    }
}

// How many events the kernel queues for one inotify descriptor before it drops them.
int queuedEventsLimit() {
    std::ifstream file("/proc/sys/fs/inotify/max_queued_events");
    int limit = 0;
    file >> limit;
    return limit;
}

// After changes were lost every root is watched again: walking a root again does
// not drop the watches of a link root inside it, which that walk does not follow.
TEST_F(FileWatcherSharedFolders, EveryRootIsWatchedAgainAfterTheKernelDroppedEvents) {
    const int limit = queuedEventsLimit();
    if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "the kernel queues " << limit << " events";
    for (const bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "the link root first" : "the outer root first");
        const auto at = base_ / (linkFirst ? "link-first" : "outer-first");
        const auto outer = at / "O";
        const auto link = outer / "L";
        fs::create_directories(outer);
        fs::create_directories(at / "far" / "sub");
        fs::create_directory_symlink(at / "far", link);
        auto streams = std::make_shared<HeldStreams>(at);
        const auto roots =
            linkFirst ? std::vector{link, outer, streams->gate()} : std::vector{outer, link, streams->gate()};
        Reported events;
        auto watching = watchAll(roots, events, streams);
        const HeldStreams::Releasing releasing{*streams};
        touch(at / "far" / "before.txt");
        ASSERT_TRUE(reported(events, link / "before.txt", FileWatcherChange::created.rawValue));

        ASSERT_TRUE(streams->hold());
        makeFiles(outer, 0, limit + 100);
        streams->release();
        ASSERT_TRUE(reported(events, outer, kMustScanSubDirs));
        EXPECT_TRUE(reported(events, link, kMustScanSubDirs));

        touch(at / "far" / "after.txt");
        touch(at / "far" / "sub" / "after-below.txt");
        EXPECT_TRUE(reported(events, link / "after.txt", FileWatcherChange::created.rawValue));
        EXPECT_TRUE(reported(events, link / "sub" / "after-below.txt", FileWatcherChange::created.rawValue));
        settle(events, outer / "marker");
        expectOnlyBelow(events, roots);
        expectWatchesAsIfStartedNow(watching, roots);
    }
}

// A link made again to the folder it led to (ln -sfn on every deploy) changes
// nothing below the root: the root's own event says the link changed, and no
// item is reported as created again.
TEST_F(FileWatcherSharedFolders, LinkMadeAgainToTheSameFolderReportsNothingBelowIt) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& at)> make;   // makes "L", leading to "T"
        std::function<void(const fs::path& at)> remake; // makes a link on the way again, to the same folder
    };
    const Case cases[] = {
        {"the same text", [](const fs::path& at) { fs::create_directory_symlink("T", at / "L"); },
         [](const fs::path& at) { relink(at / "L", "T"); }},
        {"another text for the same folder", [](const fs::path& at) { fs::create_directory_symlink("T", at / "L"); },
         [](const fs::path& at) { relink(at / "L", at / "." / "T"); }},
        {"a link further on the chain",
         [](const fs::path& at) {
             fs::create_directory_symlink("hop", at / "L");
             fs::create_directory_symlink("T", at / "hop");
         },
         [](const fs::path& at) { relink(at / "hop", "T"); }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = base_ / ("case-" + std::to_string(index++));
        fs::create_directories(at / "T" / "s");
        touch(at / "T" / "x");
        touch(at / "T" / "s" / "y");
        c.make(at);
        const auto link = at / "L";
        Reported events;
        auto watching = watchAll({link}, events);

        c.remake(at);
        EXPECT_TRUE(reported(events, link, kRootChanged));
        settle(events, link / "marker");
        EXPECT_EQ(events.paths(), (std::vector<std::string>{link.string(), (link / "marker").string()}));
        // Still watched below.
        touch(at / "T" / "s" / "later.txt");
        EXPECT_TRUE(reported(events, link / "s" / "later.txt", FileWatcherChange::created.rawValue));
        expectOnlyBelow(events, link);
        expectWatchesAsIfStartedNow(watching, {link});
    }
}

} // namespace
} // namespace kolvane
