// The watcher against real inotify when folders move, roots come and go, and
// changes come faster than they can be read.
#include "FileWatcherTreeFixture.hpp"

#include "Platform/Foundation/Process.hpp"

#include <functional>

namespace kolvane {
namespace {

using test::FileWatcherTree;
using test::HeldStreams;
using test::makeFiles;
using test::Reported;
namespace fs = std::filesystem;

// An inotify watch belongs to the folder itself and not to its path, so it survives a rename. The
// watcher has to drop the watches on what moved out; otherwise writes in the new place would still
// be reported, under the old names.
TEST_F(FileWatcherTree, SubfolderMovedOutOfTheTreeStopsReporting) {
    fs::create_directories(root_ / "sub" / "deeper");
    fs::create_directory(base_ / "outside");
    auto watcher = watch(root_);
    fs::rename(root_ / "sub", base_ / "outside" / "sub");
    // Waited for before anything is made outside, so that the files below come after the watcher
    // has handled the move.
    ASSERT_TRUE(reported(root_ / "sub", FileWatcherChange::renamed.rawValue | FileWatcherChange::isDirectory.rawValue));

    // One file in the moved folder and one a level deeper: inotify does not watch recursively, so
    // each of the two folders has a watch of its own that must go.
    touch(base_ / "outside" / "sub" / "made-outside.txt");
    touch(base_ / "outside" / "sub" / "deeper" / "made-outside-deeper.txt");
    // Events arrive in order: once the marker is in, anything made before it would be too.
    touch(root_ / "marker");
    // Without a change to look for, any event on the path is enough.
    ASSERT_TRUE(reported(root_ / "marker"));
    expectNothingMentions("made-outside");
}

// Nothing waits between the rename and the files made after it, so the watcher must name those
// files by the folder's new path as soon as it has read of the move.
TEST_F(FileWatcherTree, FolderRenamedInsideTheTreeReportsUnderItsNewPath) {
    fs::create_directories(root_ / "a" / "deep");
    fs::create_directory(root_ / "elsewhere");
    auto watcher = watch(root_);
    struct Move {
        fs::path from, to;
    };
    // Within one folder, then into another one: the folder and what is below it follow.
    const Move moves[] = {{root_ / "a", root_ / "b"}, {root_ / "b", root_ / "elsewhere" / "c"}};
    // The moves build on each other: the second starts from root/b, where the first ended, so
    // their order in the array matters.
    for (const auto& move : moves) {
        SCOPED_TRACE(move.to);
        fs::rename(move.from, move.to);
        // The names differ with each move, "top-b" and then "top-c", because the recorder keeps
        // every path it was ever given. A name used twice could be satisfied by the round before.
        const auto top = "top-" + move.to.filename().string();
        const auto below = fs::path("deep") / ("below-" + move.to.filename().string());
        touch(move.to / top);
        touch(move.to / below);
        EXPECT_TRUE(reported(move.from, FileWatcherChange::renamed.rawValue));
        EXPECT_TRUE(reported(move.to, FileWatcherChange::renamed.rawValue | FileWatcherChange::isDirectory.rawValue));
        EXPECT_TRUE(reported(move.to / top, FileWatcherChange::created.rawValue));
        EXPECT_TRUE(reported(move.to / below, FileWatcherChange::created.rawValue));
        // Reported in order, so under the old path they would be in by now.
        EXPECT_FALSE(reported_.has(move.from / top));
        // For the second move this asks for root/b/deep/below-c. The root/b/deep/below-b of the
        // first move was rightly reported and is not what is looked for.
        EXPECT_FALSE(reported_.has(move.from / below));
    }
}

// A folder made and renamed before the stream reads of it has no watch to carry
// along: it is watched where it arrives, and what it holds is new there.
TEST_F(FileWatcherTree, FolderRenamedBeforeItWasWatchedIsWatchedWhereItArrives) {
    fs::create_directories(root_);
    // The gate lies beside the root in the base folder, so making its folder later causes no event
    // below the root under test.
    auto streams = std::make_shared<HeldStreams>(base_);
    const std::vector roots{root_, streams->gate()};
    auto watching = watchAll(roots, reported_, streams);
    // Declared after the watcher and so destroyed before it: when an assertion ends the test
    // early, the reading thread is let go before the watcher is torn down.
    const HeldStreams::Releasing releasing{*streams};
    // Returns once the reading thread is blocked inside its warning callback. The three changes
    // that follow therefore wait in the kernel's queue, and by the time they are read "made" no
    // longer exists under that name.
    ASSERT_TRUE(streams->hold());
    fs::create_directory(root_ / "made");
    touch(root_ / "made" / "inside.txt");
    fs::rename(root_ / "made", root_ / "renamed");
    streams->release();
    // The file was made under the old name before any watch existed, so no event of its own can
    // tell of it. It has to be found by listing the folder where it arrived.
    EXPECT_TRUE(reported(root_ / "renamed" / "inside.txt", FileWatcherChange::created.rawValue));
    // Made only after the listing was reported, this file shows that the folder is also watched
    // from then on.
    touch(root_ / "renamed" / "after.txt");
    EXPECT_TRUE(reported(root_ / "renamed" / "after.txt", FileWatcherChange::created.rawValue));
    // The gate is a root as well, so events that name it are allowed.
    expectOnlyBelow(reported_, roots);
    // Compared last, when "after.txt" has been reported, so that the changes made before it have
    // been handled and the set of watches is no longer moving.
    expectWatchesAsIfStartedNow(watching, roots);
}

// The same watcher object goes through the loss and the return of its root; nothing calls start()
// a second time.
TEST_F(FileWatcherTree, RootMovedAwayStopsReportingAndIsWatchedAgainWhenMadeAgain) {
    fs::create_directories(root_ / "sub");
    auto watcher = watch(root_);
    fs::rename(root_, base_ / "moved");
    ASSERT_TRUE(reported(root_, kRootChanged));
    touch(base_ / "moved" / "made-outside.txt");
    touch(base_ / "moved" / "sub" / "made-outside-below.txt");

    fs::create_directory(root_);
    // Made straight after the folder, perhaps before a watch is on it. It must be reported either
    // way, from an event or from listing the new root.
    touch(root_ / "back.txt");
    ASSERT_TRUE(reported(root_ / "back.txt", FileWatcherChange::created.rawValue));
    expectNothingMentions("made-outside");
    EXPECT_TRUE(watcher->hasStarted());
}

// Only the parent is renamed here. The kernel sends no move event for a watch on "src" itself,
// because its own entry did not change, so the watcher has to learn of the move from a folder
// further up.
TEST_F(FileWatcherTree, RootWhoseEnclosingFolderMovesStopsReporting) {
    const auto root = base_ / "project" / "src";
    fs::create_directories(root / "sub");
    auto watcher = watch(root);
    fs::rename(base_ / "project", base_ / "renamed");
    ASSERT_TRUE(reported(root, kRootChanged));
    touch(base_ / "renamed" / "src" / "made-outside.txt");
    touch(base_ / "renamed" / "src" / "sub" / "made-outside-below.txt");

    // Brings back two levels, "project" and then "src", so the root returns only with the second
    // one.
    fs::create_directories(root);
    touch(root / "back.txt");
    ASSERT_TRUE(reported(root / "back.txt", FileWatcherChange::created.rawValue));
    expectNothingMentions("made-outside");
}

TEST_F(FileWatcherTree, RootRemovedAndMadeAgainIsWatchedAgain) {
    // What a build or a checkout does: rm -rf root && mkdir root. A root that is a
    // link is watched again when the folder it leads to is made again.
    fs::create_directory_symlink("root", base_ / "link");
    // In both passes the changes are made through root_, while the events must carry the path that
    // was watched: for the second pass base/link/build/again-0.txt and not
    // base/root/build/again-0.txt.
    for (const auto& watched : {root_, base_ / "link"}) {
        SCOPED_TRACE(watched);
        // Declared before the watcher, so it outlives it: the handler keeps a plain pointer to
        // this object.
        Reported events;
        fs::create_directories(root_ / "build" / "objects");
        touch(root_ / "build" / "objects" / "a.o");
        auto watcher = watch(watched, events);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            fs::remove_all(root_);
            fs::create_directories(root_ / "build");
            // A new name in each round, since a path reported in an earlier round stays recorded
            // and would satisfy the wait at once.
            const auto made = fs::path("build") / ("again-" + std::to_string(round) + ".txt");
            touch(root_ / made);
            EXPECT_TRUE(reported(events, watched / made, FileWatcherChange::created.rawValue));
            EXPECT_TRUE(reported(events, watched, kRootChanged));
            EXPECT_TRUE(watcher->hasStarted());
        }
        expectOnlyBelow(events, watched);
    }
}

// Three levels are missing at the start, and starting still counts as a success. The folders come
// in two steps, so the watcher has to follow the path down as it grows.
TEST_F(FileWatcherTree, RootMissingAtStartIsWatchedOnceItAppears) {
    const auto root = base_ / "later" / "deeper" / "root";
    auto watcher = watch(root);
    EXPECT_TRUE(watcher->hasStarted());
    fs::create_directories(base_ / "later");
    // A folder above the root may have to be watched while the root is missing, but what happens
    // in it is not the caller's business and must not be reported.
    touch(base_ / "later" / "not-below-the-root.txt");
    fs::create_directories(root);
    touch(root / "first.txt");
    ASSERT_TRUE(reported(root / "first.txt", FileWatcherChange::created.rawValue));
    touch(root / "second.txt");
    ASSERT_TRUE(reported(root / "second.txt", FileWatcherChange::created.rawValue));
    expectNothingMentions("not-below-the-root");
}

TEST_F(FileWatcherTree, RootThatLinksToAFolderIsFollowed) {
    fs::create_directory(base_ / "real");
    fs::create_directory_symlink(base_ / "real", base_ / "link");
    auto watcher = watch(base_ / "link");
    touch(base_ / "real" / "through.txt");
    ASSERT_TRUE(reported(base_ / "link" / "through.txt", FileWatcherChange::created.rawValue));
    // The new folder is waited for before a file is made in it, and the file then has to be named
    // through the link at the deeper level too.
    fs::create_directory(base_ / "real" / "sub");
    ASSERT_TRUE(reported(base_ / "link" / "sub", FileWatcherChange::isDirectory.rawValue));
    touch(base_ / "real" / "sub" / "below.txt");
    ASSERT_TRUE(reported(base_ / "link" / "sub" / "below.txt", FileWatcherChange::created.rawValue));
    // The watcher may resolve the link to place its watches, but the resolved path must not show
    // in an event.
    expectNothingMentions("/real/");
}

// A root that is a link follows where the link leads now: a change of a link or
// of a folder on the way is a change of the root, and the old target is no longer
// watched.
TEST_F(FileWatcherTree, RootThatLinksFollowsWhereItsWayLeadsNow) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& at)> make;   // makes "link", leading to the old target
        std::function<void(const fs::path& at)> change; // makes "link" lead to the folder made as "new"
        fs::path old, now;                              // where the two targets are after the change
    };
    const Case cases[] = {
        {"link pointed elsewhere", [](const fs::path& at) { fs::create_directory_symlink("old", at / "link"); },
         [](const fs::path& at) { relink(at / "link", "new"); }, "old", "new"},
        {"link removed and made again",
         [](const fs::path& at) { fs::create_directory_symlink(at / "old", at / "link"); },
         [](const fs::path& at) {
             // Between these two calls the root leads nowhere, unlike in the case before, where a
             // rename swaps the link in one step.
             fs::remove(at / "link");
             fs::create_directory_symlink(at / "new", at / "link");
         },
         "old", "new"},
        {"a link further on the chain pointed elsewhere",
         [](const fs::path& at) {
             fs::create_directories(at / "hops");
             fs::create_directory_symlink(at / "hops" / "hop", at / "link");
             // A relative link is resolved from the folder that holds it: "../old" in "hops" leads
             // to the case's own "old".
             fs::create_directory_symlink("../old", at / "hops" / "hop");
         },
         [](const fs::path& at) { relink(at / "hops" / "hop", "../new"); }, "old", "new"},
        {"a folder on the way moved and another made in its place",
         [](const fs::path& at) {
             fs::create_directories(at / "way" / "target");
             fs::create_directory_symlink(at / "way" / "target", at / "link");
         },
         [](const fs::path& at) {
             // The old target keeps its identity and its watches and is now at moved/target. A new
             // folder takes over its former path, so comparing paths alone would not show that the
             // target changed.
             fs::rename(at / "way", at / "moved");
             fs::create_directories(at / "way");
             fs::rename(at / "new", at / "way" / "target");
         },
         fs::path("moved") / "target", fs::path("way") / "target"},
        {"a folder on the way replaced by a link",
         [](const fs::path& at) {
             fs::create_directories(at / "way" / "target");
             fs::create_directories(at / "other");
             // Moved before the watcher starts, so the single change under test is the swap of
             // "way" for a link.
             fs::rename(at / "new", at / "other" / "target");
             fs::create_directory_symlink(at / "way" / "target", at / "link");
         },
         [](const fs::path& at) {
             fs::rename(at / "way", at / "moved");
             fs::create_directory_symlink("other", at / "way");
         },
         fs::path("moved") / "target", fs::path("other") / "target"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = base_ / ("case-" + std::to_string(index++));
        fs::create_directories(at / "old");
        fs::create_directories(at / "new" / "sub");
        touch(at / "new" / "sub" / "already.txt");
        // Runs after "old" and "new" exist, because the last case moves "new" while setting up.
        c.make(at);
        const auto link = at / "link";
        Reported events;
        auto watcher = watch(link, events);
        // Written through the link, this shows that the old target is being watched before the
        // change; without it, silence from that target later would prove nothing.
        touch(link / "before.txt");
        ASSERT_TRUE(reported(events, link / "before.txt", FileWatcherChange::created.rawValue));

        c.change(at);
        // Once the root is reported as changed, a write to the old target must go unheard, so the
        // writes below wait for this.
        ASSERT_TRUE(reported(events, link, kRootChanged));
        // What the new target held is new below the root.
        EXPECT_TRUE(reported(events, link / "sub" / "already.txt", FileWatcherChange::created.rawValue));
        touch(at / c.old / "old-target.txt");
        // Written after the file in the old target, so it serves as the marker: when it is in, the
        // earlier one would be too.
        touch(at / c.now / "new-target.txt");
        ASSERT_TRUE(reported(events, link / "new-target.txt", FileWatcherChange::created.rawValue));
        touch(at / c.now / "sub" / "below.txt");
        EXPECT_TRUE(reported(events, link / "sub" / "below.txt", FileWatcherChange::created.rawValue));
        // Events arrive in order: a change in the old target would be in by now.
        for (const auto& path : events.paths())
            EXPECT_EQ(path.find("old-target"), std::string::npos) << path;
        expectOnlyBelow(events, link);
        EXPECT_TRUE(watcher->hasStarted());
    }
}

TEST_F(FileWatcherTree, RootGivenRelativeThatLinksFollowsItsLink) {
    const auto here = base_ / "here";
    fs::create_directories(here / "old");
    fs::create_directories(here / "new");
    fs::create_directory_symlink("../here/old", here / "link");
    // The working folder belongs to the whole process, so it is put back however the test ends.
    // The object must be made before the change below, as it notes the previous folder when it is
    // constructed, and it goes after the watcher.
    struct WorkingFolder {
        const fs::path previous = fs::current_path();
        ~WorkingFolder() { fs::current_path(previous); }
    } restored;
    fs::current_path(here);
    auto watcher = watch("link");
    touch(here / "old" / "before.txt");
    // Events name paths as the root was given, here relative: "link/before.txt", with no working
    // folder in front.
    ASSERT_TRUE(reported("link/before.txt", FileWatcherChange::created.rawValue));
    relink(here / "link", "new");
    ASSERT_TRUE(reported("link", kRootChanged));
    touch(here / "old" / "old-target.txt");
    touch(here / "new" / "new-target.txt");
    ASSERT_TRUE(reported("link/new-target.txt", FileWatcherChange::created.rawValue));
    expectNothingMentions("old-target");
    expectOnlyBelow(reported_, "link");
}

TEST_F(FileWatcherTree, RootThatLinksToAMissingFolderIsSaidAndWaitedFor) {
    const auto link = base_ / "link";
    fs::create_directory_symlink(base_ / "later" / "target", link);
    // The warning names the first folder missing on the way, "later", and not the link's full
    // target. After the removal further down "later" still exists, so the warning then names
    // "later/target".
    const auto cannot = "Cannot watch " + link.string() + ": its symbolic link leads to " + (base_ / "later").string() +
                        ", which does not exist";
    const auto again = "Watching " + link.string() + " again";
    auto watcher = watch(link);
    ASSERT_TRUE(reported(link, kMustScanSubDirs));
    EXPECT_EQ(newWarnings(), std::vector<std::string>{cannot});
    EXPECT_TRUE(watcher->hasStarted());

    // Each folder on the way is heard as it comes.
    fs::create_directories(base_ / "later");
    touch(base_ / "later" / "not-below-the-root.txt");
    fs::create_directories(base_ / "later" / "target");
    touch(base_ / "later" / "target" / "first.txt");
    ASSERT_TRUE(reported(link / "first.txt", FileWatcherChange::created.rawValue));
    EXPECT_EQ(newWarnings(), (std::vector<std::string>{cannot, again}));

    // When it goes again, so does the root, until it is made again.
    fs::remove_all(base_ / "later" / "target");
    // Waits on the warnings because the recorder adds up flags: the mark for a new scan was
    // already set at the start and cannot tell this loss from the first. The third line follows
    // one "Cannot watch" and one "Watching again".
    ASSERT_TRUE(drainMainQueueUntil([&] { return newWarnings().size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(newWarnings().back(), "Cannot watch " + link.string() + ": its symbolic link leads to " +
                                        (base_ / "later" / "target").string() + ", which does not exist");
    EXPECT_TRUE(reported(link, kRootChanged | kMustScanSubDirs));
    fs::create_directories(base_ / "later" / "target");
    touch(base_ / "later" / "target" / "second.txt");
    ASSERT_TRUE(reported(link / "second.txt", FileWatcherChange::created.rawValue));
    EXPECT_EQ(newWarnings().back(), again);
    expectOnlyBelow(reported_, link);
    EXPECT_TRUE(watcher->hasStarted());
}

TEST_F(FileWatcherTree, RootThatCannotBeWatchedIsReportedAndWatchedOnceItCan) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& at)> make; // makes "root"
        std::string reason;
        std::function<void(const fs::path& at)> mend; // makes "root" lead to a folder
    };
    // Replaces whatever is at the path by a folder. In the case of the link to a file this is the
    // file, and the link stays as it was.
    const auto folderFor = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    const Case cases[] = {
        {"a file", [](const fs::path& at) { touch(at / "root"); }, "Not a directory",
         [&](const fs::path& at) { folderFor(at / "root"); }},
        {"a link to a file",
         [](const fs::path& at) {
             touch(at / "file");
             fs::create_symlink("file", at / "root");
         },
         "Not a directory", [&](const fs::path& at) { folderFor(at / "file"); }},
        {"a loop of links",
         [](const fs::path& at) {
             fs::create_symlink("two", at / "root");
             fs::create_symlink("root", at / "two");
         },
         "Too many levels of symbolic links",
         [](const fs::path& at) {
             fs::create_directory(at / "folder");
             // The chain is then root, "two", "folder": the loop is opened at its second link
             // while the root's own link is left alone.
             relink(at / "two", "folder");
         }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = base_ / ("case-" + std::to_string(index++));
        const auto root = at / "root";
        fs::create_directories(at);
        c.make(at);
        // Warnings add up over the cases of this test, so each case counts from where the one
        // before ended.
        const auto logged = newWarnings().size();
        Reported events;
        auto watcher = watch(root, events);
        ASSERT_TRUE(reported(events, root, kMustScanSubDirs));
        ASSERT_EQ(newWarnings().size(), logged + 1);
        EXPECT_EQ(newWarnings().back(), "Cannot watch " + root.string() + ": " + c.reason);
        c.mend(at);
        touch(root / "now.txt");
        ASSERT_TRUE(reported(events, root / "now.txt", FileWatcherChange::created.rawValue));
        // Only the last line is compared, since mending takes more than one step and the count of
        // warnings on the way is left open.
        EXPECT_EQ(newWarnings().back(), "Watching " + root.string() + " again");
        expectOnlyBelow(events, root);
    }
}

TEST_F(FileWatcherTree, IdentifiersFollowTheBatchWhenAFolderWithFilesMovesIn) {
    fs::create_directories(root_);
    fs::create_directories(base_ / "outside" / "in" / "below");
    for (auto name : {"a", "b", "c"})
        touch(base_ / "outside" / "in" / name);
    auto watcher = watch(root_, 0.5);
    // The kernel tells of the rename only. The files and the folder inside cause no events of
    // their own, so the watcher has to walk the folder and give what it finds identifiers after
    // the folder's.
    fs::rename(base_ / "outside" / "in", root_ / "in");
    for (auto name : {"a", "b", "c", "below"})
        ASSERT_TRUE(reported(root_ / "in" / name, FileWatcherChange::created.rawValue));
    // The folder comes first, then what it holds; the fixture checks every batch's order.
    for (auto name : {"a", "b", "c", "below"})
        EXPECT_LT(reported_.idOf(root_ / "in"), reported_.idOf(root_ / "in" / name)) << name;
    touch(root_ / "in" / "below" / "later.txt");
    EXPECT_TRUE(reported(root_ / "in" / "below" / "later.txt"));
}

TEST_F(FileWatcherTree, ABurstLosesNothingWithoutSayingSo) {
    // Fast enough to overflow the kernel's queue on some machines and not on
    // others: either every file is reported or the root is marked for a new scan,
    // and a folder made during the burst is watched either way. It takes some
    // seconds: fewer files are read as fast as they are made.
    constexpr int kFiles = 120'000;
    fs::create_directories(root_);
    auto watcher = watch(root_, 0.1);
    makeFiles(root_, 0, kFiles / 2);
    // Made halfway, between files 0 to 59999 and 60000 to 119999, so its own creation event may be
    // among those lost. The file made in it at the end is reported only if the folder was found
    // all the same.
    fs::create_directory(root_ / "mid");
    makeFiles(root_, kFiles / 2, kFiles / 2);
    touch(root_ / "mid" / "later.txt");
    ASSERT_TRUE(reported(root_ / "mid" / "later.txt", FileWatcherChange::created.rawValue));
    // Without a loss the count below the root is 120002: the 120000 files, "mid" and
    // "mid/later.txt". The root itself is not counted.
    const bool complete = drainMainQueueUntil(
        [&] { return reported_.has(root_, kMustScanSubDirs) || reported_.countBelow(root_) >= kFiles + 2; },
        std::chrono::seconds(60));
    EXPECT_TRUE(complete) << reported_.countBelow(root_) << " paths reported, without a new scan of the root";
}

// The per-user watch limit can be set only for a user namespace of our own: the
// test runs itself again inside one. Skipped where user namespaces are not allowed.
constexpr auto kInNamespace = "KOLVANE_TEST_IN_USER_NAMESPACE";

// Runs the current test alone in a child process and judges it by exit status and output. The
// variable set for the child makes the test's first line go on to its body there instead of coming
// back here.
void runInUserNamespace() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    Process::Configuration configuration;
    configuration.executablePath = "/usr/bin/unshare";
    // The link is resolved here, in the test's own process; inside the child command /proc/self
    // would mean unshare.
    configuration.arguments = {"--user", "--map-root-user", fs::read_symlink("/proc/self/exe").string(),
                               std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    configuration.environmentOverrides[kInNamespace] = "1";
    if (::access(configuration.executablePath.c_str(), X_OK) != 0) GTEST_SKIP() << "there is no unshare here";
    // A trial run of /bin/true tells a machine that forbids user namespaces, which is a reason to
    // skip, from a test that fails inside one.
    const auto probe = Process::run(
        {.executablePath = configuration.executablePath, .arguments = {"--user", "--map-root-user", "/bin/true"}});
    ASSERT_TRUE(probe.has_value());
    if (!probe->succeeded()) GTEST_SKIP() << "user namespaces are not allowed here: " << probe->errors;
    const auto run = Process::run(configuration);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->succeeded()) << run->statusDescription() << "\n" << run->output << run->errors;
    // A successful exit is not enough: googletest also exits with success when the test was
    // skipped or the filter matched none.
    EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
}

void setNamespaceLimit(const char* name, int limit) {
    std::ofstream file(std::string("/proc/sys/user/") + name);
    file << limit << "\n";
    // Closed before the check because the text is buffered: a refusal by the kernel shows only
    // when the buffer is written out.
    file.close();
    ASSERT_TRUE(file) << "cannot set " << name;
}

TEST_F(FileWatcherTree, WalksAgainWhenTheWatchLimitIsReached) {
    if (!std::getenv(kInNamespace)) return runInUserNamespace();
    fs::create_directories(root_ / "a");
    // Set before the watcher starts, so that the limit is used up by the folders that exist and
    // "b" is the first to go without a watch.
    setNamespaceLimit("max_inotify_watches", 2); // the root and "a"
    auto watcher = watch(root_);
    fs::create_directory(root_ / "b");
    ASSERT_TRUE(reported(root_, kMustScanSubDirs));
    EXPECT_EQ(newWarnings(), std::vector<std::string>{"Cannot watch every folder below " + root_.string() +
                                                      ": the limit of inotify watches is reached"});
    touch(root_ / "b" / "unwatched.txt");

    // Raising the limit changes nothing in the tree, so no event prompts the watcher: it has to
    // try again by itself.
    setNamespaceLimit("max_inotify_watches", 100);
    // The next walk watches "b" and reports what it found there.
    ASSERT_TRUE(reported(root_ / "b" / "unwatched.txt", FileWatcherChange::created.rawValue));
    touch(root_ / "b" / "watched.txt");
    ASSERT_TRUE(reported(root_ / "b" / "watched.txt", FileWatcherChange::created.rawValue));
    EXPECT_EQ(newWarnings().back(), "Watching every folder below " + root_.string() + " again");
}

TEST_F(FileWatcherTree, WatcherThatCannotStartSaysSoAndHasNotStarted) {
    if (!std::getenv(kInNamespace)) return runInUserNamespace();
    fs::create_directories(root_);
    // With no instance allowed, opening the inotify descriptor fails, and the reason in the
    // warning is the system's text for that error.
    setNamespaceLimit("max_inotify_instances", 0);
    auto watcher = watch(root_);
    EXPECT_FALSE(watcher->hasStarted());
    EXPECT_EQ(newWarnings(), std::vector<std::string>{"Cannot watch files: Too many open files"});
    setNamespaceLimit("max_inotify_instances", 10);
    // watch() has already called start() once. A failed start must leave the watcher in a state
    // from which a second call works.
    watcher->start();
    EXPECT_TRUE(watcher->hasStarted());
    touch(root_ / "heard.txt");
    EXPECT_TRUE(reported(root_ / "heard.txt"));
}

} // namespace
} // namespace kolvane
