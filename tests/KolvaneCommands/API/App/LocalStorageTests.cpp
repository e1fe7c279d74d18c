/*
 * Checks how a SQLite-backed key-value store behaves when its file is new, healthy, damaged,
 * locked, of another schema version, or used by several stores at once. The tests prepare a file
 * in a temporary folder, either through raw SQLite, as plain bytes or through the store itself,
 * then open it and look at three things: the result, the items read back, and the files left in
 * the folder. Damage should move the file aside and start an empty store, while a newer schema or
 * a lock should fail and leave the file in place. Captured standard output serves as the log.
 */
#include "KolvaneCommands/API/App/LocalStorage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Uses its own SQLite connection, so a test can build files that the store itself would not write.
// sqlite3_open creates the file when it is absent.
void runSQL(const fs::path& file, const char* sql) {
    sqlite3* database = nullptr;
    // A failed ASSERT in a helper returns from the helper alone; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
    sqlite3_close(database);
}

// A store of 300 items spread over many pages, closed so that its journal is folded in.
void writeHealthyStore(const fs::path& file) {
    auto store = LocalStorage::open(file);
    ASSERT_TRUE(store) << store.error().debugDescription();
    ValueMap items;
    // The values alone take 300 * 100 = 30000 bytes, more than seven pages of 4096 bytes, so
    // cutting the file at 5096 bytes is sure to lose data.
    for (int i = 0; i < 300; ++i)
        items.emplace("k" + std::to_string(i), Value(std::string(100, 'v')));
    ASSERT_TRUE((*store)->replaceItems("s", items));
}

// The names beside the file that keep a damaged store (its journals aside).
std::vector<fs::path> keptAside(const fs::path& file) {
    // A kept file is named after the original plus ".corrupt-" and a suffix. Companions ending in
    // -wal or -shm are skipped, so one move counts once even if journals moved along with the
    // file. Directory order is unspecified, so callers should rely on the count, or on the element
    // when there is just one.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(file.filename().string() + ".corrupt-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm"))
            found.push_back(entry.path());
    }
    return found;
}

// Opens `stores` stores of the file at once, each of which writes one item of
// the storage "shared"; the failures.
std::vector<std::string> openAndWriteTogether(const fs::path& file, int stores) {
    // The count must equal the number of threads: the last arrival releases them all, which makes
    // the opens overlap. With fewer threads than the count they would wait forever.
    std::latch start(stores);
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int index = 0; index < stores; ++index) {
        // The index is copied because the loop changes it while threads run. The other captures
        // are references to locals, which stay valid because the threads are joined before the
        // function returns.
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            auto store = LocalStorage::open(file);
            // The index is also the key, so no thread overwrites another's item and the number of
            // items equals the number of successful writes. A failed open is turned into a failed
            // write, so both kinds end up in the same list.
            Result<Unit> written = store ? (*store)->setItem("shared", std::to_string(index), Value(index))
                                         : Result<Unit>(std::unexpected(store.error()));
            if (!written) {
                std::lock_guard guard(failuresLock);
                failures.push_back(written.error().debugDescription());
            }
        });
    }
    // After the joins no thread can touch the failures, so they are returned without the lock.
    for (auto& thread : threads)
        thread.join();
    return failures;
}

TEST(LocalStorage, RefusesAFileOfANewerSchemaAndLeavesItAsItWas) {
    TemporaryDirectory folder;
    const auto newer = folder.path() / "localstorage.sqlite3";
    // Version 3 is one above the 2 named in the expected message. The table also has a foreign
    // shape, yet the error must speak of the version, and the file must not be treated as damaged.
    runSQL(newer, "CREATE TABLE items (later TEXT); PRAGMA user_version = 3");
    const auto before = readFile(newer);
    // The second attempt shows that the first refusal changed nothing that would let a later open
    // through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto store = LocalStorage::open(newer);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().localizedDescription(),
                  "The local storage " + newer.string() + " has schema version 3, newer than this launcher's 2")
            << store.error().debugDescription();
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes of the file.
    EXPECT_TRUE(readFile(newer) == before) << "left as it was";
    EXPECT_EQ(keptAside(newer), std::vector<fs::path>{});
}

TEST(LocalStorage, ADamagedFileOrOneOfAnotherProgramIsKeptAsideForANewStore) {
    // One way to spoil a file: damage creates it at the given path, and reason is the text the
    // warning must contain.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"random bytes",
         [](const fs::path& file) {
             // The fixed seed gives the same bytes on each run, so a failure can be repeated.
             std::mt19937 random(7);
             std::string bytes(8192, '\0');
             for (auto& byte : bytes)
                 byte = static_cast<char>(random());
             writeFile(file, bytes);
         },
         "file is not a database"},
        {"truncated",
         [](const fs::path& file) {
             writeHealthyStore(file);
             // Cuts the file to 5096 bytes: with pages of 4096 bytes, the first page survives
             // whole and the second is left with 1000 bytes. The header is still valid, so the
             // damage has to be noticed by reading further.
             fs::resize_file(file, 4096 + 1000);
         },
         "database disk image is malformed"},
        {"header only",
         [](const fs::path& file) {
             writeHealthyStore(file);
             // 100 bytes is the length of the SQLite file header, so the file still announces
             // itself as a database but has no schema behind it.
             fs::resize_file(file, 100);
         },
         "database disk image is malformed"},
        {"another program's database",
         [](const fs::path& file) { runSQL(file, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"); },
         "another program's database"},
        {"our version on tables of another shape",
         [](const fs::path& file) { runSQL(file, "CREATE TABLE items (body TEXT); PRAGMA user_version = 1"); },
         "tables of another shape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the files set aside in one case out of the count of the
        // next.
        TemporaryDirectory folder;
        const auto file = folder.path() / "localstorage.sqlite3";
        c.damage(file);
        // Read before the open, because the open moves the file away from this name.
        const auto damaged = readFile(file);

        // The capture has to begin before the open, which is where the warning is expected. It
        // also covers the first write, so a second warning there would be caught by the check for
        // a single one below.
        testing::internal::CaptureStdout();
        auto store = LocalStorage::open(file);
        ASSERT_TRUE(store) << store.error().debugDescription();
        ASSERT_TRUE((*store)->setItem("s", "fresh", Value(1)));
        const auto log = testing::internal::GetCapturedStdout();
        // The whole storage is compared, so an old item carried over from the damaged file would
        // fail the test.
        EXPECT_EQ((*store)->allItems("s"), (ValueMap{{"fresh", Value(1)}}));

        const auto aside = keptAside(file);
        // Fatal on a mismatch, since the lines below use the first element.
        ASSERT_EQ(aside.size(), 1u) << log;
        EXPECT_TRUE(readFile(aside[0]) == damaged) << "kept as it was";
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        const auto warning =
            "Local storage " + file.string() + " cannot be read (" + c.reason; // then the details and the new name
        EXPECT_NE(log.find(warning), std::string::npos) << log;
        EXPECT_NE(log.find("kept it as " + aside[0].string() + " and started empty"), std::string::npos) << log;
        // Searches again one character past the first match; no second match means the warning was
        // printed once. If there were no match at all, npos + 1 wraps to 0 and this check would
        // pass, but the expectation above has then already failed.
        EXPECT_EQ(log.find("kept it as", log.find("kept it as") + 1), std::string::npos) << "one warning\n" << log;

        // Opened while the first store is still open: the replacement must be accepted as healthy,
        // so the count of kept files stays at one.
        auto reopened = LocalStorage::open(file);
        ASSERT_TRUE(reopened);
        EXPECT_EQ((*reopened)->item("s", "fresh").value(), std::optional<Value>(Value(1)));
        EXPECT_EQ(keptAside(file).size(), 1u);
    }
}

TEST(LocalStorage, DamageThatShowsAfterOpeningMovesTheFileAsideAndTheWriteGoesToTheNewOne) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "localstorage.sqlite3";
    writeHealthyStore(file);
    auto store = LocalStorage::open(file);
    ASSERT_TRUE(store);
    // Pages that the open never read are gone from under the open store.
    fs::resize_file(file, 4096 + 1000);
    testing::internal::CaptureStdout();
    // Here the damage surfaces in a write, not in the open. The caller must see one successful
    // write: the store has to notice the damage, set the file aside, start a new one and put the
    // item there.
    auto written = (*store)->setItem("s", "after", Value("x"));
    const auto log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error().debugDescription() << log;
    // Read through the same store object, which must now be working on the new file; the 300 old
    // items are gone from it.
    EXPECT_EQ((*store)->allItems("s"), (ValueMap{{"after", Value("x")}}));
    EXPECT_EQ(keptAside(file).size(), 1u) << log;
}

TEST(LocalStorage, AHealthyFileThatIsBusyIsNeverMovedAside) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "localstorage.sqlite3";
    writeHealthyStore(file);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    // In WAL mode BEGIN EXCLUSIVE alone still lets other connections read, so the exclusive
    // locking mode is set first to shut them out too. The DELETE matches no row and leaves the
    // items as they are.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM items WHERE 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);
    auto store = LocalStorage::open(file, std::chrono::milliseconds(100));
    ASSERT_FALSE(store);
    // A lock must come back as an error that names it, not be mistaken for damage.
    EXPECT_NE(store.error().debugDescription().find("locked"), std::string::npos) << store.error().debugDescription();
    // The lock must be gone before the reopen below, which expects to succeed. Closing the
    // connection also gives up what the exclusive locking mode holds beyond the commit.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(keptAside(file), std::vector<fs::path>{});
    auto reopened = LocalStorage::open(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->allItems("s")->size(), 300u);
}

TEST(LocalStorage, StoresMeetingOneDamagedFileTogetherMoveItAsideOnceAndKeepEveryWrite) {
    constexpr int kStores = 12;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory folder;
        const auto file = folder.path() / "localstorage.sqlite3";
        // A SQLite database begins with a fixed header text, so a file of repeated letters cannot
        // pass for one.
        writeFile(file, std::string(8192, 'x'));
        EXPECT_EQ(openAndWriteTogether(file, kStores), std::vector<std::string>{});
        // A late opener that acted on an outdated finding would move the new store aside, along
        // with writes already made to it. That would show here as a second kept file, and below as
        // fewer than 12 items.
        EXPECT_EQ(keptAside(file).size(), 1u);
        auto store = LocalStorage::open(file);
        ASSERT_TRUE(store);
        EXPECT_EQ((*store)->allItems("shared")->size(), static_cast<std::size_t>(kStores));
    }
}

TEST(LocalStorage, AForgottenStorageRefusesTheWritersThatBeganBeforeIt) {
    TemporaryDirectory folder;
    auto store = LocalStorage::open(folder.path() / "localstorage.sqlite3");
    ASSERT_TRUE(store);
    // Stands for the time at which a writer began. The same value is passed before and after the
    // forget, so the forget is what turns acceptance into refusal.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE((*store)->setItem("gone", "a", Value(1), before));
    ASSERT_TRUE((*store)->setItem("kept", "a", Value(1), before));
    ASSERT_TRUE((*store)->forget("gone"));
    EXPECT_EQ((*store)->allItems("gone"), ValueMap{});

    // Both writes run while the list is built, before the first result is checked. Setting one
    // item and replacing all of them must be refused alike.
    for (auto written : {(*store)->setItem("gone", "b", Value(2), before),
                         (*store)->replaceItems("gone", {{"c", Value(3)}}, before)}) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().localizedDescription(), "The extension was uninstalled");
    }
    EXPECT_EQ((*store)->allItems("gone"), ValueMap{});
    EXPECT_EQ((*store)->allItems("kept"), (ValueMap{{"a", Value(1)}})) << "other storages write on";
    // The old start time is still good for this storage: forgetting is tracked by storage, not for
    // the whole file.
    ASSERT_TRUE((*store)->setItem("kept", "b", Value(2), before));

    // The extension installed again: its new commands write as before.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The pause puts this time at least 2 ms after the forget, so the new writer clearly began
    // later.
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE((*store)->setItem("gone", "d", Value(4), after));
    // Replacing drops "d", written just before, so "e" is the one item left.
    ASSERT_TRUE((*store)->replaceItems("gone", {{"e", Value(5)}}, after));
    EXPECT_EQ((*store)->allItems("gone"), (ValueMap{{"e", Value(5)}}));
}

TEST(LocalStorage, AFileOfTheFirstSchemaKeepsItsItems) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "localstorage.sqlite3";
    // Builds a version 1 file by hand. Values are stored as JSON text, hence the inner quotes: the
    // stored text "kept" with its quotes reads back as the plain string kept.
    runSQL(file, "CREATE TABLE items (storage TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
                 " PRIMARY KEY (storage, key));"
                 "CREATE TABLE adopted (storage TEXT PRIMARY KEY) WITHOUT ROWID;"
                 "INSERT INTO items VALUES ('s', 'k', '\"kept\"'); PRAGMA user_version = 1");
    auto store = LocalStorage::open(file);
    ASSERT_TRUE(store) << store.error().debugDescription();
    EXPECT_EQ((*store)->allItems("s"), (ValueMap{{"k", Value("kept")}}));
    // Neither table created above has a column for a time, so this checks that forgetting also
    // works on a file that started with the first schema.
    ASSERT_TRUE((*store)->forget("s"));
    EXPECT_EQ(keptAside(file), std::vector<fs::path>{});
}

TEST(LocalStorage, StoragesAreSeparateAndSharedBetweenStoresOfOneFile) {
    TemporaryDirectory folder;
    // The test does not create the nested folder, so opening has to make it.
    const auto file = folder.path() / "nested" / "localstorage.sqlite3";
    auto first = LocalStorage::open(file);
    // Both stores stay open together, and each must see the other's writes without being reopened.
    auto second = LocalStorage::open(file);
    ASSERT_TRUE(first && second);
    // The same key is used in both storages, so a lookup that ignored the storage name would mix
    // them up, and so would the removal below.
    ASSERT_TRUE((*first)->setItem("one", "k", Value("from one")));
    ASSERT_TRUE((*second)->setItem("two", "k", Value(ValueList{Value(1)})));
    EXPECT_EQ((*second)->item("one", "k").value(), std::optional<Value>(Value("from one")));
    EXPECT_EQ((*first)->allItems("two"), (ValueMap{{"k", Value(ValueList{Value(1)})}}));
    ASSERT_TRUE((*second)->removeAll("one"));
    EXPECT_EQ((*first)->allItems("one"), ValueMap{});
    EXPECT_EQ((*first)->item("two", "k").value(), std::optional<Value>(Value(ValueList{Value(1)})));
}

TEST(LocalStorage, StoresOpenedTogetherOnANewFileAllOpenAndKeepTheirWrites) {
    // Launchers started together race to set up a new file: each one that loses
    // waits for the winner instead of failing to open local storage.
    constexpr int kStores = 16;
    // The outcome of a race varies, so it is repeated, each time in a folder where the file does
    // not exist yet.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory folder;
        const auto file = folder.path() / "localstorage.sqlite3";
        EXPECT_EQ(openAndWriteTogether(file, kStores), std::vector<std::string>{});
        auto store = LocalStorage::open(file);
        ASSERT_TRUE(store);
        auto items = (*store)->allItems("shared");
        // A failed read is reported here instead of being dereferenced on the next line.
        ASSERT_TRUE(items);
        EXPECT_EQ(items->size(), static_cast<std::size_t>(kStores));
    }
}

} // namespace
} // namespace kolvane::test
