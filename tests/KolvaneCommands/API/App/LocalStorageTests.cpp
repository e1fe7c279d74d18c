#include "KolvaneCommands/API/App/LocalStorage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvane::test {
namespace {

TEST(LocalStorage, RefusesFilesItCannotUse) {
    TemporaryDirectory folder;
    const auto newer = folder.path() / "newer.sqlite3";
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &database), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(database, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(database);
    }
    writeFile(folder.path() / "text.sqlite3", std::string(4096, 't'));
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    const Case cases[] = {
        {newer, "The local storage " + newer.string() + " has schema version 2, newer than this launcher's 1"},
        {folder.path() / "text.sqlite3", "Local storage failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto store = LocalStorage::open(c.file);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().localizedDescription(), c.message) << store.error().debugDescription();
    }
    EXPECT_EQ(readFile(folder.path() / "text.sqlite3"), std::string(4096, 't')) << "left as it was";
}

TEST(LocalStorage, StoragesAreSeparateAndSharedBetweenStoresOfOneFile) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "nested" / "localstorage.sqlite3";
    auto first = LocalStorage::open(file);
    auto second = LocalStorage::open(file);
    ASSERT_TRUE(first && second);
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
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory folder;
        const auto file = folder.path() / "localstorage.sqlite3";
        std::latch start(kStores);
        std::mutex failuresLock;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (int index = 0; index < kStores; ++index) {
            threads.emplace_back([&, index] {
                start.arrive_and_wait();
                auto store = LocalStorage::open(file);
                Result<Unit> written = store ? (*store)->setItem("shared", std::to_string(index), Value(index))
                                             : Result<Unit>(std::unexpected(store.error()));
                if (!written) {
                    std::lock_guard guard(failuresLock);
                    failures.push_back(written.error().debugDescription());
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(failures, std::vector<std::string>{});
        auto store = LocalStorage::open(file);
        ASSERT_TRUE(store);
        auto items = (*store)->allItems("shared");
        ASSERT_TRUE(items);
        EXPECT_EQ(items->size(), static_cast<std::size_t>(kStores));
    }
}

} // namespace
} // namespace kolvane::test
