/*
 * Exercises a cache that keeps byte blobs as files in one folder, using a real temporary
 * directory. store() names a file by the SHA-256 digest of its bytes plus an extension picked from
 * the first byte, load() wants that full name, and deleteKey() wants the bare digest. Writes go
 * through a hidden staged file that is then renamed, so the tests also look for leftovers of that
 * step. Opening a cache and calling deleteAll() both sweep abandoned staged files. The folder must
 * exist beforehand, and failures come back as error results that the tests inspect.
 */
#include "KolvaneKit/Caches/FileCache.hpp"
#include "KolvaneKit/Extensions/Data+Additions.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

class FileCacheTest : public testing::Test {
  protected:
    // Lists the top level of the folder, hidden entries and subfolders included, so a stray staged
    // file shows up. Directory iteration has no fixed order, hence the sort before comparing with
    // expected lists.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    }
    void put(const std::string& name, std::string_view contents = "x") const {
        test::writeFile(folder.path() / name, contents);
    }

    // Must stay declared before cache: members are initialised in declaration order, and the cache
    // is built from this folder's path.
    test::TemporaryDirectory folder;
    FileCache cache{URL::fileURL(folder.path(), true)};
};

// Four bytes are enough because the expected extension depends on the first one; the fixed tail
// keeps the digests predictable per first byte.
Bytes startingWith(std::uint8_t first) {
    return Bytes{first, 1, 2, 3};
}

TEST_F(FileCacheTest, StoredFilesAreNamedByTheirDigestAndImageExtension) {
    struct Case {
        std::uint8_t first;
        std::string extension;
    };
    // The leading byte selects the extension: 0x89 gives .png, both 0x49 and 0x4D give .tiff, and
    // bytes such as 0x00 or 0x25 give a name that is just the digest.
    const Case cases[] = {{0x89, ".png"}, {0x47, ".gif"}, {0x49, ".tiff"}, {0x4D, ".tiff"},
                          {0xFF, ".jpg"}, {0x00, ""},     {0x25, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const auto data = startingWith(c.first);
        auto url = cache.store(data);
        ASSERT_TRUE(url) << url.error()->localizedDescription();
        const auto name = sha256(data) + c.extension;
        EXPECT_EQ(url->filePath(), folder.path() / name);
        EXPECT_EQ(test::readFile(folder.path() / name), std::string(data.begin(), data.end()));
    }
    // Seven distinct first bytes give seven digests and so seven files; a staged file that
    // outlived its rename would raise the count.
    EXPECT_EQ(names().size(), std::size(cases)) << "nothing is left beside the files";

    // The same bytes again: the same file, written whole again.
    const auto again = cache.store(startingWith(0x89));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->filePath().filename(), sha256(startingWith(0x89)) + ".png");
    EXPECT_EQ(names().size(), std::size(cases));
    // Empty data is stored as well. It has no first byte to choose an extension from, so the name
    // is the plain SHA-256 digest of zero bytes.
    auto empty = cache.store({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->filePath().filename(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileCacheTest, LoadTakesTheFileNameWithItsExtension) {
    const Bytes png = startingWith(0x89);
    auto url = cache.store(png);
    ASSERT_TRUE(url);
    const auto digest = sha256(png);

    auto loaded = cache.load(digest + ".png");
    ASSERT_TRUE(loaded) << loaded.error()->localizedDescription();
    EXPECT_EQ(*loaded, png);

    // load() does not search for an extension: the file exists as digest.png, yet the bare digest
    // reports ENOENT in the POSIX domain.
    auto bare = cache.load(digest);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error()->code(), ENOENT);
    EXPECT_EQ(bare.error()->domain(), "NSPOSIXErrorDomain");
}

TEST_F(FileCacheTest, KeysThatAreNotOnePlainNameAreRefused) {
    // A cache in a subfolder, and a file beside it that an escaping key would reach.
    fs::create_directory(folder.path() / "cache");
    FileCache inner(URL::fileURL(folder.path() / "cache", true));
    put("outside", "secret");
    // The explicit length 3 keeps the embedded NUL in the last key; built from the literal alone,
    // the string would stop at "a".
    const std::string cases[] = {"", ".", "..", "../outside", "a/b", "/etc/passwd", std::string("a\0b", 3)};
    for (const auto& key : cases) {
        SCOPED_TRACE(key);
        auto loaded = inner.load(key);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error()->localizedDescription(), "Invalid cache key: " + Value(key).description());
        auto deleted = inner.deleteKey(key);
        ASSERT_FALSE(deleted);
        // load() and deleteKey() must refuse a key with the same message, which quotes the key as
        // Value describes it.
        EXPECT_EQ(deleted.error()->localizedDescription(), loaded.error()->localizedDescription());
    }
    EXPECT_EQ(test::readFile(folder.path() / "outside"), "secret");
    EXPECT_EQ(inner.load("..").error()->localizedDescription(), "Invalid cache key: \"..\"");
}

TEST_F(FileCacheTest, DeleteRemovesEveryExtensionOfTheDigestOnly) {
    const std::string digest(64, 'a');
    for (const auto& name :
         {digest + ".png", digest + ".gif", digest, std::string(64, 'b') + ".png", digest + "x.png", "." + digest})
        put(name);

    // Deleting succeeds even when no file matches, so the unchanged count of six is what shows
    // that nothing was removed.
    ASSERT_TRUE(cache.deleteKey(digest + ".png"));
    EXPECT_EQ(names().size(), 6u) << "a key with its extension matches nothing";

    ASSERT_TRUE(cache.deleteKey(digest));
    // The survivors are the near misses: a leading dot, an extra character before the extension,
    // and another digest. They are listed in byte order, where "." sorts before letters.
    EXPECT_EQ(names(), (std::vector<std::string>{"." + digest, digest + "x.png", std::string(64, 'b') + ".png"}));
}

TEST_F(FileCacheTest, DeleteAllKeepsHiddenFilesAndNeedsTheFolder) {
    ASSERT_TRUE(cache.deleteAll()) << "an empty folder";
    put("one.png");
    put("two");
    put(".hidden");
    fs::create_directory(folder.path() / "sub");
    put("sub/inner");
    // Removes the subfolder together with its contents, not just plain files; the dot-named file
    // is spared.
    ASSERT_TRUE(cache.deleteAll());
    EXPECT_EQ(names(), std::vector<std::string>{".hidden"});

    // Constructing a cache on an absent folder raises no error; the failure surfaces in the later
    // calls.
    FileCache missing(URL::fileURL(folder.path() / "missing", true));
    auto all = missing.deleteAll();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error()->code(), ENOENT);
    EXPECT_FALSE(missing.deleteKey("abc"));
    auto stored = missing.store(Bytes{1});
    ASSERT_FALSE(stored) << "the cache does not create its folder";
    EXPECT_EQ(stored.error()->code(), ENOENT);
}

// The id of a process that has ended.
pid_t endedProcess() {
    // The child leaves through _exit so that it runs neither the remaining tests nor the parent's
    // exit handlers. Waiting for it matters too: until it is reaped, an ended child still occupies
    // its process id.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A store that crashed between staging and renaming leaves its staged file; the
// cache removes such files when it opens and in deleteAll(), and never one that
// a running store may still rename, nor a hidden file that is not its own.
TEST_F(FileCacheTest, StagedFilesThatNoRunningStoreWillRenameAreRemoved) {
    const std::string digest = sha256(Bytes{1, 2, 3});
    const std::string ended = std::to_string(endedProcess());
    const std::string running = std::to_string(::getpid());
    // Builds a staged file's name around a middle part that carries the optional extension and
    // process id: ".png.123." gives ".<digest>.png.123.<UUID>.tmp". The fresh UUID keeps names
    // with the same middle apart.
    auto staged = [&](const std::string& middle) { return "." + digest + middle + UUID().uuidString() + ".tmp"; };
    auto ageByTwoHours = [&](const std::string& name) {
        fs::last_write_time(folder.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    };

    // An ended process id is reason enough for removal, so these two go although they were written
    // a moment ago.
    const std::string crashed = staged(".png." + ended + "."), crashedBare = staged("." + ended + ".");
    // Here age decides: after two hours a staged file goes, whether it names no process or one
    // that is still running.
    const std::string oldUnnamed = staged("."), oldRunning = staged(".jpg." + running + ".");
    const std::string writing = staged(".png." + running + "."), recentUnnamed = staged(".");
    // Each name breaks the staged pattern in one place, such as a missing digest or a malformed
    // UUID. They are aged as well, so that they survive because of their names and not because
    // they are recent.
    const std::vector<std::string> notOurs = {
        ".hidden", "." + digest + ".tmp", ".notadigest." + ended + "." + UUID().uuidString() + ".tmp",
        "." + digest + ".png." + ended + ".not-a-uuid.tmp", staged(".png." + ended + ".extra.")};
    for (const auto& name : {crashed, crashedBare, oldUnnamed, oldRunning, writing, recentUnnamed, digest + ".png"})
        put(name);
    for (const auto& name : notOurs) {
        put(name);
        ageByTwoHours(name);
    }
    ageByTwoHours(oldUnnamed);
    ageByTwoHours(oldRunning);

    auto kept = notOurs;
    kept.insert(kept.end(), {writing, recentUnnamed, digest + ".png"});
    std::ranges::sort(kept);
    // A second cache is needed because the sweep happens on construction, and the fixture's own
    // cache was opened while the folder was still empty.
    FileCache opened(URL::fileURL(folder.path(), true));
    EXPECT_EQ(names(), kept);

    // deleteAll() takes the cache's files and the staged files left by a crash since.
    const std::string crashedSince = staged(".gif." + ended + ".");
    put(crashedSince);
    ASSERT_TRUE(opened.deleteAll());
    // Compared with the list after opening, digest.png is gone, since deleteAll() also takes
    // finished files; the two recent staged files remain.
    kept = notOurs;
    kept.insert(kept.end(), {writing, recentUnnamed});
    std::ranges::sort(kept);
    EXPECT_EQ(names(), kept);
}

TEST_F(FileCacheTest, AFileThatCannotBeReplacedIsReportedAndKept) {
    const Bytes data{1, 2, 3};
    // A folder where the file should go: the rename fails and the folder stays.
    fs::create_directory(folder.path() / sha256(data));
    put(sha256(data) + "/keep");
    auto stored = cache.store(data);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error()->localizedDescription().find("Could not write"), std::string::npos);
    EXPECT_EQ(test::readFile(folder.path() / sha256(data) / "keep"), "x");
    // The failed rename must also clean up its staged file, which would appear here as a second,
    // dot-named entry.
    EXPECT_EQ(names(), std::vector<std::string>{sha256(data)}) << "no staged file is left behind";
}

} // namespace
} // namespace kolvane
