/*
 * Exercises the file helpers from FileManager+Additions on real files in scratch folders:
 * temporary and clipboard folders, replacing and moving items, the executable mode, free names and
 * the applications that open a URL. A typical test builds a small tree, calls one helper, then
 * checks the returned value or error text together with what is left on disk. Folder listings are
 * compared as whole sets, so a stray partial copy fails a test just as wrong contents do. Settings
 * shared by the whole process, namely TMPDIR, the main bundle and the shared application lookup,
 * are set inside a test or its fixture before the helper is called.
 */
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"

#include "KolvaneKit/Logging/FileLogTap.hpp"
#include "Platform/AppKit/ApplicationLookup.hpp"
#include "Platform/AppKit/FakeApplicationLookup.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

URL fileURL(const fs::path& path) {
    return URL::fileURL(path);
}

// Names in the folder, sorted, so that leftovers of a failed replacement show up.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    // Directory order is unspecified, so the set makes comparisons independent of it. The iterator
    // skips "." and ".." but reports hidden names, so a dot-prefixed staging file would be seen
    // too.
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type. stat
// follows links, so a link reports the mode of its target. An item that cannot be read gives 0,
// which matches none of the modes expected here.
unsigned permissions(const fs::path& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) return 0;
    return attributes.st_mode & 07777;
}

TEST(CreateTemporaryDirectory, MakesAFreshPrivateFolderNamedByAUUID) {
    test::TemporaryDirectory root;
    test::ScopedEnvironment environment;
    // Three levels are missing, so the helper has to make the parents of the new folder as well.
    const auto temporary = root.path() / "not" / "there" / "yet";
    environment.set("TMPDIR", temporary.string());

    auto first = createTemporaryDirectory();
    auto second = createTemporaryDirectory();
    ASSERT_TRUE(first.has_value()) << first.error().debugDescription();
    ASSERT_TRUE(second.has_value()) << second.error().debugDescription();
    EXPECT_NE(*first, *second);
    for (const auto& url : {*first, *second}) {
        SCOPED_TRACE(url.absoluteString());
        // This also needs a path without a trailing slash, because the parent of "/a/b/" is "/a/b"
        // and not "/a".
        EXPECT_EQ(url.filePath().parent_path(), temporary);
        const auto name = url.lastPathComponent();
        ASSERT_TRUE(UUID::parse(name).has_value());
        EXPECT_EQ(UUID::parse(name)->uuidString(), name); // upper-case canonical text
        EXPECT_TRUE(fs::is_directory(url.filePath()));
        EXPECT_TRUE(fs::is_empty(url.filePath()));
        // Under a common umask of 022 a folder made with default permissions would end up as 0755,
        // so 0700 has to be asked for.
        EXPECT_EQ(permissions(url.filePath()), 0700u);
    }
}

TEST(CreateTemporaryDirectory, FailsWhenTheTemporaryFolderCannotBeMade) {
    test::TemporaryDirectory root;
    test::ScopedEnvironment environment;
    test::writeFile(root.path() / "a-file", "x");
    // A regular file stands where a folder is needed, so the system refuses to go below it with
    // ENOTDIR, whose text is looked for below.
    environment.set("TMPDIR", (root.path() / "a-file" / "tmp").string());

    auto made = createTemporaryDirectory();
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().localizedDescription().find("Not a directory"), std::string::npos)
        << made.error().localizedDescription();
}

TEST(CreateTemporaryDirectory, UsesTheSystemFolderWhenTMPDIRIsEmpty) {
    test::ScopedEnvironment environment;
    // TMPDIR is set but empty here, which must count as unset. Joining an empty path with a name
    // would give a relative path in the current directory.
    environment.set("TMPDIR", "");
    auto made = createTemporaryDirectory();
    ASSERT_TRUE(made.has_value()) << made.error().debugDescription();
    EXPECT_EQ(made->filePath().parent_path(), fs::path("/tmp"));
    // This folder lies in the real /tmp and not below a test::TemporaryDirectory, so the test
    // removes it itself.
    fs::remove_all(made->filePath());
}

TEST(IsDirectory, IsTrueOnlyForFolders) {
    test::TemporaryDirectory root;
    test::writeFile(root.path() / "file", "x");
    fs::create_directory(root.path() / "folder");
    // The two links differ in where they end: one leads to a folder and must count as one, the
    // other leads to nothing and must answer false without an error.
    fs::create_directory_symlink(root.path() / "folder", root.path() / "link-to-folder");
    fs::create_symlink(root.path() / "gone", root.path() / "dangling");
    struct Case {
        std::string_view name;
        bool isDirectory;
    };
    const Case cases[] = {
        {"folder", true}, {"link-to-folder", true}, {"file", false}, {"missing", false}, {"dangling", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDirectory((root.path() / c.name).string()), c.isDirectory);
    }
}

TEST(DownloadsDirectory, IsInTheHomeFolderAndNotCreated) {
    const auto downloads = downloadsDirectory();
    EXPECT_EQ(downloads.filePath(), test::testHome() / "Downloads");
    EXPECT_TRUE(downloads.isFileURL());
    // Asking for the location must have no effect on disk. The check also depends on no other test
    // making this folder in the test home.
    EXPECT_FALSE(fs::exists(test::testHome() / "Downloads"));
}

// Gives each test its own empty root folder. path() joins a name to it, and a name with slashes
// reaches into subfolders. expectNoLeftovers compares the full listing, so it catches missing
// names as well as extra ones.
class ReplaceItem : public testing::Test {
  protected:
    fs::path path(std::string_view name) const { return root_.path() / name; }
    // Nothing but the given names is left in the destination's folder.
    void expectNoLeftovers(const fs::path& folder, std::set<std::string> expected) {
        EXPECT_EQ(entries(folder), expected);
    }

    // The test framework builds a new fixture object for each test, so nothing carries over from
    // one test to the next.
    test::TemporaryDirectory root_;
};

TEST_F(ReplaceItem, IntoAFreeDestinationMakesItsFoldersAndAnswersFalse) {
    test::writeFile(path("source.txt"), "new");
    // replaceItem takes the destination first and the source second, the reverse of moveItem.
    // Swapping them here would still compile, since both are URLs.
    auto replaced = replaceItem(fileURL(path("a/b/c/target.txt")), fileURL(path("source.txt")));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().debugDescription();
    // The value tells whether something was there before. False is therefore a success with a free
    // destination; a failure has no value and carries an error instead.
    EXPECT_FALSE(*replaced);
    EXPECT_EQ(test::readFile(path("a/b/c/target.txt")), "new");
    // Replacing copies, so the source has to be there afterwards; moving is tested separately
    // below.
    EXPECT_EQ(test::readFile(path("source.txt")), "new");
    expectNoLeftovers(path("a/b/c"), {"target.txt"});
}

TEST_F(ReplaceItem, OverAFileAnswersTrueAndLeavesACopyOfTheSource) {
    test::writeFile(path("source.txt"), "new");
    test::writeFile(path("dest/target.txt"), "old contents");
    auto replaced = replaceItem(fileURL(path("dest/target.txt")), fileURL(path("source.txt")));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().debugDescription();
    EXPECT_TRUE(*replaced);
    EXPECT_EQ(test::readFile(path("dest/target.txt")), "new");
    expectNoLeftovers(path("dest"), {"target.txt"});
}

TEST_F(ReplaceItem, OverAFolderReplacesItsWholeContents) {
    test::writeFile(path("source/kept/inner.txt"), "inner");
    test::writeFile(path("source/top.txt"), "top");
    // The link target is relative, so it has to be copied as the text "top.txt". Followed or
    // rewritten, it would become a plain file or point back into the source.
    fs::create_symlink("top.txt", path("source/link"));
    test::writeFile(path("dest/target/old-only.txt"), "old");
    test::writeFile(path("dest/target/top.txt"), "old top");

    auto replaced = replaceItem(fileURL(path("dest/target")), fileURL(path("source")));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().debugDescription();
    EXPECT_TRUE(*replaced);
    // old-only.txt is gone, so the old folder is replaced and not merged with the new one. top.txt
    // exists on both sides and must have the new contents.
    EXPECT_EQ(entries(path("dest/target")), (std::set<std::string>{"kept", "link", "top.txt"}));
    EXPECT_EQ(test::readFile(path("dest/target/top.txt")), "top");
    EXPECT_EQ(test::readFile(path("dest/target/kept/inner.txt")), "inner");
    EXPECT_TRUE(fs::is_symlink(path("dest/target/link")));
    EXPECT_EQ(fs::read_symlink(path("dest/target/link")), fs::path("top.txt"));
    expectNoLeftovers(path("dest"), {"target"});
}

// A plain rename cannot put a folder over a file or a file over a folder, so the old item has to
// be out of the way first. The second step also starts from a folder that is not empty.
TEST_F(ReplaceItem, SwapsAFileForAFolderAndBack) {
    test::writeFile(path("folder-source/inside.txt"), "inside");
    test::writeFile(path("file-source"), "file");
    test::writeFile(path("dest/item"), "was a file");

    auto first = replaceItem(fileURL(path("dest/item")), fileURL(path("folder-source")));
    ASSERT_TRUE(first.has_value()) << first.error().debugDescription();
    EXPECT_TRUE(*first);
    EXPECT_EQ(test::readFile(path("dest/item/inside.txt")), "inside");

    auto second = replaceItem(fileURL(path("dest/item")), fileURL(path("file-source")));
    ASSERT_TRUE(second.has_value()) << second.error().debugDescription();
    EXPECT_TRUE(*second);
    EXPECT_EQ(test::readFile(path("dest/item")), "file");
    expectNoLeftovers(path("dest"), {"item"});
}

TEST_F(ReplaceItem, AFailedCopyLeavesTheOldFolderAsItWas) {
    // A named pipe cannot be copied, so the copy fails after part of the folder is written.
    test::writeFile(path("source/a.txt"), "a");
    test::writeFile(path("source/z.txt"), "z");
    ASSERT_EQ(::mkfifo(path("source/pipe").c_str(), 0600), 0);
    test::writeFile(path("dest/target/old.txt"), "old");

    auto replaced = replaceItem(fileURL(path("dest/target")), fileURL(path("source")));
    ASSERT_FALSE(replaced.has_value());
    // The text is matched up to the path of the source folder, so the check leaves open what the
    // message says after it.
    EXPECT_NE(replaced.error().localizedDescription().find("Could not copy " + path("source").string()),
              std::string::npos)
        << replaced.error().localizedDescription();
    // The old contents can survive a copy that breaks off only if the new tree is written
    // elsewhere first and the target is untouched until it is complete.
    EXPECT_EQ(entries(path("dest/target")), (std::set<std::string>{"old.txt"}));
    EXPECT_EQ(test::readFile(path("dest/target/old.txt")), "old");
    // The partly written copy must be cleared away as well, not just kept out of the target.
    expectNoLeftovers(path("dest"), {"target"});
}

TEST_F(ReplaceItem, AMissingSourceLeavesTheOldFileAsItWas) {
    test::writeFile(path("dest/target.txt"), "old");
    // The missing source has to be noticed before the old file is given up, since there would be
    // nothing to put in its place.
    auto replaced = replaceItem(fileURL(path("dest/target.txt")), fileURL(path("no-such-source")));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().localizedDescription().find("No such file or directory"), std::string::npos)
        << replaced.error().localizedDescription();
    EXPECT_EQ(test::readFile(path("dest/target.txt")), "old");
    expectNoLeftovers(path("dest"), {"target.txt"});
}

TEST_F(ReplaceItem, WithoutCreatingFoldersFailsForAMissingParent) {
    test::writeFile(path("source.txt"), "new");
    // The third argument turns off the making of parent folders. Left out, as in the free
    // destination test above, missing parents are made.
    auto replaced = replaceItem(fileURL(path("missing/target.txt")), fileURL(path("source.txt")), false);
    ASSERT_FALSE(replaced.has_value());
    // The message names the source before the destination, although the arguments come in the
    // other order.
    EXPECT_EQ(replaced.error().localizedDescription(), "Could not copy " + path("source.txt").string() + " to " +
                                                           path("missing/target.txt").string() +
                                                           ": No such file or directory");
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST(IsSameItem, FollowsLinksButNotNames) {
    test::TemporaryDirectory root;
    test::writeFile(root.path() / "a", "a");
    // The contents match those of "a", so a comparison by contents would wrongly call the two
    // files the same item.
    test::writeFile(root.path() / "b", "a");
    fs::create_symlink(root.path() / "a", root.path() / "to-a");
    // A hard link is a second name for the same file, with no link to follow, so sameness must
    // come from the identity of the file and not from resolved paths.
    fs::create_hard_link(root.path() / "a", root.path() / "hard-a");
    EXPECT_TRUE(isSameItem(fileURL(root.path() / "a"), fileURL(root.path() / "to-a")));
    EXPECT_TRUE(isSameItem(fileURL(root.path() / "hard-a"), fileURL(root.path() / "a")));
    EXPECT_FALSE(isSameItem(fileURL(root.path() / "a"), fileURL(root.path() / "b")));
    EXPECT_FALSE(isSameItem(fileURL(root.path() / "a"), fileURL(root.path() / "missing")));
    // Even equal URLs are not the same item when nothing is there, because no file exists to
    // compare.
    EXPECT_FALSE(isSameItem(fileURL(root.path() / "missing"), fileURL(root.path() / "missing")));
}

// Reuses the root folder and helpers under a suite name of its own. The tests written for
// ReplaceItem are not run again for the derived class.
class MoveItem : public ReplaceItem {};

TEST_F(MoveItem, ReplacesFilesAndFoldersOfEitherKind) {
    struct Case {
        // Also names the folder the case works in, so the cases must have different names to stay
        // apart.
        std::string name;
        std::function<void(const fs::path&)> makeSource;
        std::function<void(const fs::path&)> makeDestination; // nothing there when empty
        std::set<std::string> folderEntries;                  // of the moved folder; empty for a file
    };
    // Both helpers return a function that builds an item at a given path. The text is captured by
    // value because the parameter is gone by the time the case runs. A folder is made by writing
    // one file inside it, which relies on writeFile making missing parents.
    auto file = [](std::string contents) { return [contents](const fs::path& at) { test::writeFile(at, contents); }; };
    auto folder = [](std::string inner) { return [inner](const fs::path& at) { test::writeFile(at / inner, inner); }; };
    const Case cases[] = {
        {"file to free name", file("new"), nullptr, {}},
        {"file over file", file("new"), file("old"), {}},
        {"file over folder", file("new"), folder("old.txt"), {}},
        {"folder to free name", folder("new.txt"), nullptr, {"new.txt"}},
        {"folder over non-empty folder", folder("new.txt"), folder("old.txt"), {"new.txt"}},
        {"folder over file", folder("new.txt"), file("old"), {"new.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = path(c.name);
        fs::create_directories(dir);
        c.makeSource(dir / "source");
        // A nullptr in the table becomes an empty std::function, which tests as false, so the
        // destination stays free.
        if (c.makeDestination) c.makeDestination(dir / "target");
        auto moved = moveItem(fileURL(dir / "source"), fileURL(dir / "target"));
        ASSERT_TRUE(moved.has_value()) << moved.error().debugDescription();
        // The answer tells whether something was replaced: "file to free name" gives false and
        // "file over folder" gives true.
        EXPECT_EQ(*moved, c.makeDestination != nullptr);
        // An empty set stands for a file. That works because each moved folder in the table holds
        // one entry, new.txt.
        if (c.folderEntries.empty())
            EXPECT_EQ(test::readFile(dir / "target"), "new");
        else
            EXPECT_EQ(entries(dir / "target"), c.folderEntries);
        // With "target" as the sole name left, the source is shown to be gone along with anything
        // set aside during the move.
        expectNoLeftovers(dir, {"target"});
    }
}

// Refusals and failures touch nothing. A link and its target are one item:
// putting the link (or its copy) over the target would leave a link that leads
// to itself, and the contents would be lost.
TEST_F(MoveItem, CopyingAndMovingFailWithoutTouchingEitherItem) {
    test::writeFile(path("file.txt"), "keep");
    test::writeFile(path("folder/inner.txt"), "inner");
    test::writeFile(path("target.txt"), "target");
    fs::create_symlink(path("file.txt"), path("link"));
    struct Case {
        bool move;
        std::string source;
        std::string destination;
        std::string message;
    };
    // The destination "folder/new/deeper/copy" does not exist, and neither do its parents. Nesting
    // must therefore be recognised from the parts of the path that do exist, and before any folder
    // is made, or "new" would show up in the listing of "folder" below. For "link" onto "file.txt"
    // the message names the destination, not the link.
    const Case cases[] = {
        {false, "file.txt", "file.txt", "Cannot copy an item onto itself: " + path("file.txt").string()},
        {false, "link", "file.txt", "Cannot copy an item onto itself: " + path("file.txt").string()},
        {false, "folder", "folder", "Cannot copy an item onto itself: " + path("folder").string()},
        {false, "folder", "folder/copy", "Cannot copy a folder into itself: " + path("folder/copy").string()},
        {false, "folder", "folder/new/deeper/copy",
         "Cannot copy a folder into itself: " + path("folder/new/deeper/copy").string()},
        {true, "missing", "target.txt",
         "Could not move " + path("missing").string() + " to " + path("target.txt").string() +
             ": No such file or directory"},
        {true, "file.txt", "file.txt", "Cannot move an item onto itself: " + path("file.txt").string()},
        {true, "link", "file.txt", "Cannot move an item onto itself: " + path("file.txt").string()},
        {true, "folder", "folder", "Cannot move an item onto itself: " + path("folder").string()},
        {true, "folder", "folder/inner.txt", "Cannot move a folder into itself: " + path("folder/inner.txt").string()},
        {true, "file.txt", "no-folder/file.txt",
         "Could not move " + path("file.txt").string() + " to " + path("no-folder/file.txt").string() +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.move ? "move " : "copy ") + c.source + " -> " + c.destination);
        // The two helpers take their URLs in opposite order. Both return the same kind of result,
        // so one check serves copies and moves.
        auto done = c.move ? moveItem(fileURL(path(c.source)), fileURL(path(c.destination)))
                           : replaceItem(fileURL(path(c.destination)), fileURL(path(c.source)));
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().localizedDescription(), c.message);
    }
    // The cases share these items, so one check at the end covers the whole table: harm done by
    // any case would show here.
    EXPECT_EQ(test::readFile(path("file.txt")), "keep");
    EXPECT_EQ(test::readFile(path("target.txt")), "target");
    EXPECT_TRUE(fs::is_symlink(path("link")));
    // "no-folder" is not in the list, which shows that a move does not make missing parents for
    // its destination.
    expectNoLeftovers(root_.path(), {"file.txt", "folder", "link", "target.txt"});
    expectNoLeftovers(path("folder"), {"inner.txt"});
}

// Across file systems a rename cannot work; the source goes only once its copy is in place.
TEST_F(MoveItem, AcrossFileSystemsCopiesThenRemovesTheSource) {
    struct stat here {
    }, there{};
    // Different device numbers mean different file systems. On a shared one the rename would
    // simply work and the copying path would not be reached, so the test is skipped.
    if (::stat(root_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The UUID keeps runs at the same time from meeting in the shared /dev/shm.
    const fs::path other = fs::path("/dev/shm") / ("kolvane-move-" + UUID().uuidString());
    test::writeFile(other / "folder/inner.txt", "inner");
    test::writeFile(path("target/old.txt"), "old");
    auto moved = moveItem(fileURL(other / "folder"), fileURL(path("target")));
    std::error_code ignored;
    // The state of the source is noted and the outside folder removed before the first assertion,
    // because a failed ASSERT returns from the test at once and would leave the folder behind.
    const bool sourceLeft = fs::exists(other / "folder");
    fs::remove_all(other, ignored);
    ASSERT_TRUE(moved.has_value()) << moved.error().debugDescription();
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(sourceLeft);
    EXPECT_EQ(entries(path("target")), (std::set<std::string>{"inner.txt"}));
    expectNoLeftovers(root_.path(), {"target"});
}

TEST(CreateClipboardDirectory, MakesTheFolderInTheApplicationCaches) {
    test::ScopedMainBundle bundle("com.example.clipboard");
    const auto expected = ProcessInfo::cacheHome() / "com.example.clipboard" / "Clipboard";
    for (int attempt = 0; attempt < 2; ++attempt) { // a second call finds it there
        auto made = createClipboardDirectory();
        ASSERT_TRUE(made.has_value()) << made.error().debugDescription();
        // The expected URL is built with the folder flag set, so the helper must answer with an
        // equal folder URL both times.
        EXPECT_EQ(*made, URL::fileURL(expected, true));
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

TEST(CreateClipboardDirectory, FailsWithoutCachesOrWhenAFileIsInTheWay) {
    {
        // Without a bundle identifier there is no caches folder to name, so the helper must report
        // an error. The inner block ends this bundle's life before the next one is set.
        test::ScopedMainBundle bundle(std::nullopt);
        auto made = createClipboardDirectory();
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().localizedDescription(), "Cannot create directory for clipboard history");
    }
    test::ScopedMainBundle bundle("com.example.blocked-clipboard");
    const auto blocker = ProcessInfo::cacheHome() / "com.example.blocked-clipboard" / "Clipboard";
    // Clears what an earlier run may have left. A folder named Clipboard would keep the blocking
    // file from being written.
    std::filesystem::remove_all(blocker.parent_path());
    test::writeFile(blocker, "a file");
    auto made = createClipboardDirectory();
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().localizedDescription().find(blocker.string()), std::string::npos)
        << made.error().localizedDescription();
    // The file in the way must survive; the helper may not delete it to make room for its folder.
    EXPECT_EQ(test::readFile(blocker), "a file");
}

// One recorder, created before the tests start, collects the log calls of this source file for the
// whole run. Its list keeps growing, so tests have to look at what was added and not at the total.
const auto fileManagerLog = test::FileLogTap::recorder("FileManager+Additions.cpp");

class MakeExecutable : public testing::Test {
  protected:
    // Notes how many calls were recorded before the test, as the starting point for newLogCalls().
    void SetUp() override { logged_ = fileManagerLog->calls().size(); }

    // Returns copies of the calls recorded since SetUp. With 3 calls noted there and 4 now, the
    // result holds just the fourth. This needs a recorder that is not cleared during a test, or
    // the start would lie past the end.
    std::vector<test::RecordingLogHandler::Call> newLogCalls() const {
        auto calls = fileManagerLog->calls();
        return {calls.begin() + std::ptrdiff_t(logged_), calls.end()};
    }

    std::size_t logged_ = 0;
    test::TemporaryDirectory root_;
};

TEST_F(MakeExecutable, SetsTheModeTo0755) {
    const auto script = root_.path() / "script.sh";
    test::writeFile(script, "#!/bin/sh\n");
    // Starts from 0640. Merely adding the execute bits would give 0751, so the 0755 expected below
    // shows that the mode is set as a whole.
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto made = makeExecutable(script.string());
    ASSERT_TRUE(made.has_value()) << made.error().debugDescription();
    EXPECT_EQ(permissions(script), 0755u);
    EXPECT_TRUE(newLogCalls().empty());
}

TEST_F(MakeExecutable, LogsAtDebugLevelThenFailsForAMissingItem) {
    const auto missing = (root_.path() / "missing").string();
    auto made = makeExecutable(missing);
    ASSERT_FALSE(made.has_value());
    // The same text serves twice: as the description of the error and as the tail of the log
    // message.
    const std::string description = "Could not read attributes of " + missing + ": No such file or directory";
    EXPECT_EQ(made.error().localizedDescription(), description);
    const auto calls = newLogCalls();
    // One failure gives one entry; the size is asserted before the entry is read by index.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].level, Logger::Level::debug);
    EXPECT_EQ(calls[0].message, "Unable to make file executable at " + missing + " - " + description);
}

TEST(FindNextValidFileURL, CountsUpToTheFirstFreeName) {
    test::TemporaryDirectory root;
    const auto& folder = root.path();
    for (auto name : {"taken.txt", "taken-1.txt", "notes", "archive.tar.gz", "link.txt"})
        if (std::string_view(name) != "link.txt") test::writeFile(folder / name, "x");
    // A dangling link is an item too: writing "through" it would land elsewhere.
    fs::create_symlink(folder / "nowhere", folder / "link.txt");

    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // With taken.txt and taken-1.txt in use, counting goes on to taken-2.txt. The number goes
    // before the last dot, so archive.tar.gz becomes archive.tar-1.gz. A name without an extension
    // still gets the dot, giving "notes-1.".
    const Case cases[] = {
        {"free.txt", "free.txt"},   {"taken.txt", "taken-2.txt"},
        {"notes", "notes-1."},      {"archive.tar.gz", "archive.tar-1.gz"},
        {"link.txt", "link-1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = findNextValidFileURL(fileURL(folder / c.name));
        EXPECT_EQ(found.filePath(), folder / c.expected);
        // The variant for plain strings must find the same name as the one for URLs. Both can be
        // asked in turn because finding a name does not create the file.
        EXPECT_EQ(findNextValidFilePath((folder / c.name).string()), (folder / c.expected).string());
    }
}

// Puts a fake lookup in place of the shared one, so the answers depend on what a test registers
// and not on the programs installed. Each test gets a new fake, so registrations do not pile up.
class ApplicationsForItem : public testing::Test {
  protected:
    void SetUp() override { ApplicationLookup::setShared(lookup_); }
    // Takes the fake out again. The shared lookup outlives the fixture, and the last test in this
    // file needs the system's own.
    void TearDown() override { ApplicationLookup::setShared(nullptr); }

    static Application app(std::string_view name) {
        return {std::string(name) + ".desktop", std::string(name),
                fs::path("/apps") / (std::string(name) + ".desktop")};
    }
    // Builds the URL the helper is expected to return for app(name): the desktop file itself,
    // marked as not being a folder.
    static URL urlOf(std::string_view name) { return URL::fileURL(app(name).path, false); }

    std::shared_ptr<FakeApplicationLookup> lookup_ = std::make_shared<FakeApplicationLookup>();
    test::TemporaryDirectory root_;
};

TEST_F(ApplicationsForItem, AFileGetsOnlyWhatTheLookupReports) {
    test::writeFile(root_.path() / "photo.png", "x");
    lookup_->addApplication("image/png", app("viewer"));
    // The flag makes this the preferred application. It comes first in the answer's pair, yet
    // keeps its place in the list, which follows the order of registration.
    lookup_->addApplication("image/png", app("painter"), true);
    lookup_->addApplication("text/plain", app("editor"));

    auto [preferred, all] = applications(fileURL(root_.path() / "photo.png"));
    EXPECT_EQ(preferred, urlOf("painter"));
    EXPECT_EQ(all, (std::vector<URL>{urlOf("viewer"), urlOf("painter")}));
}

TEST_F(ApplicationsForItem, AFolderAlsoListsEachTextEditorOnce) {
    lookup_->addApplication("inode/directory", app("files"));
    lookup_->addApplication("inode/directory", app("editor"));
    // The editor is registered for folders and for plain text. It must appear once, at its place
    // among the folder applications, with the remaining text editors after them.
    lookup_->addApplication("text/plain", app("editor"));
    lookup_->addApplication("text/plain", app("notepad"));

    auto [preferred, all] = applications(fileURL(root_.path()));
    // No application is marked as preferred here, and the first one registered for folders is the
    // answer.
    EXPECT_EQ(preferred, urlOf("files"));
    EXPECT_EQ(all, (std::vector<URL>{urlOf("files"), urlOf("editor"), urlOf("notepad")}));
}

TEST_F(ApplicationsForItem, NothingKnownGivesNothing) {
    // Neither the file nor an application for it exists. The answer is an empty optional and an
    // empty list, not an error.
    auto [preferred, all] = applications(fileURL(root_.path() / "missing.unknownext"));
    EXPECT_EQ(preferred, std::nullopt);
    EXPECT_TRUE(all.empty());
}

TEST_F(ApplicationsForItem, AWebAddressGetsItsSchemeHandler) {
    // For an address that is not a file, the preferred application comes from the scheme handler
    // and the list from the type x-scheme-handler/https. The browser is in both and is still
    // listed once.
    lookup_->setURLSchemeHandler("https", app("browser"));
    lookup_->addApplication("x-scheme-handler/https", app("browser"));
    lookup_->addApplication("x-scheme-handler/https", app("other-browser"));

    auto [preferred, all] = applications(*URL::parse("https://example.com/page"));
    EXPECT_EQ(preferred, urlOf("browser"));
    EXPECT_EQ(all, (std::vector<URL>{urlOf("browser"), urlOf("other-browser")}));
}

TEST(ApplicationsForFolder, FindsAnInstalledTextEditorThroughTheSystemLookup) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Checked before use, because building a path from a null pointer is undefined.
    ASSERT_NE(dataHome, nullptr);
    const auto desktopFile = fs::path(dataHome) / "applications" / "org.kolvane.FolderTestEditor.desktop";
    // The entry claims text/plain but not inode/directory, so it can reach a folder's list only by
    // way of the text editors.
    test::writeFile(desktopFile, "[Desktop Entry]\nType=Application\nName=Folder Test Editor\n"
                                 "Exec=/bin/true %f\nMimeType=text/plain;\n");
    test::TemporaryDirectory folder;
    const auto editor = URL::fileURL(desktopFile, false);

    // The system lookup may take a while to notice a new desktop file, so the question is repeated
    // for up to 30 seconds. The count must be exactly 1, so a duplicate entry does not pass.
    EXPECT_TRUE(test::waitFor(
        [&] {
            auto [preferred, all] = applications(fileURL(folder.path()));
            return std::ranges::count(all, editor) == 1;
        },
        std::chrono::seconds(30)));
}

} // namespace
} // namespace kolvane
