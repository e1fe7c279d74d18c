#include "KolvaneCommands/API/App/LocalStorage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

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

} // namespace
} // namespace kolvane::test
