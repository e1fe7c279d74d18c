/*
 * Sends the local storage messages through the hub and checks both their answers and the raw rows
 * in a temporary SQLite file. A row belongs to a storage name and an item key, and holds its value
 * as JSON text. The same storage name is the user defaults key of older items, which move into the
 * file on first use. Tests swap the standard store or defaults midway to play a later run or a
 * second launcher. They also open the file directly with sqlite3 to read rows, damage one or hold
 * the write lock.
 */
#include "AppHandlerTest.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KolvaneKit/Storage/SQLiteStatement.hpp"

#include <filesystem>
#include <sqlite3.h>
#include <thread>

namespace kolvane::test {
namespace {

// Used in two places: as the storage column of the installed extension's rows, and as the user
// defaults key that holds its older items as one JSON text.
constexpr const char* kKey = "extension__extensions/UUID-1";

// Local storage on a temporary file, beside standard user defaults on another
// one that may hold what an older launcher kept there.
class LocalStorageHandlers : public AppHandlerTest {
  protected:
    void SetUp() override {
        AppHandlerTest::SetUp();
        // Both replacements are in place before a test sends its first message, because that
        // message may already move older items from the defaults into the store.
        UserDefaults::setStandardForTesting(defaults);
        LocalStorage::setStandardForTesting(store);
    }

    // The rows of the storage as the file holds them: "key=<value as JSON>".
    std::vector<std::string> rows(const char* storage = kKey) const {
        // A separate connection sees only committed data, so a change that the store kept in
        // memory or in an open transaction would not show up here.
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file().c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::vector<std::string> found;
        {
            // The inner block ends the statement before the connection is closed: sqlite3_close
            // refuses a connection that still has unfinalized statements. The ordering by key
            // makes the result comparable with a fixed list.
            SQLiteStatement select(database, "SELECT key, value FROM items WHERE storage = ? ORDER BY key");
            EXPECT_TRUE(select.isValid()) << sqlite3_errmsg(database);
            select.bind(storage);
            while (select.step())
                found.push_back(select.text(0) + "=" + select.text(1));
            // The loop ends in the same way after the last row and on an error; only this check
            // tells a short result from a complete one.
            EXPECT_FALSE(select.failed()) << sqlite3_errmsg(database);
        }
        sqlite3_close(database);
        return found;
    }
    std::filesystem::path file() const { return folder.path() / "storage" / "localstorage.sqlite3"; }
    // A second launcher on the same file.
    static std::shared_ptr<LocalStorage> opened(const std::filesystem::path& file,
                                                std::chrono::milliseconds busyTimeout = LocalStorage::kBusyTimeout) {
        auto store = LocalStorage::open(file, busyTimeout);
        // The streamed error is evaluated only when the expectation fails, so it is not read from
        // a successful result. After a failure the caller gets null.
        EXPECT_TRUE(store) << store.error().debugDescription();
        return store ? *store : nullptr;
    }

    // Must stay the first of the three: the defaults and the store build their paths from it while
    // they are initialised.
    TemporaryDirectory folder;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::persistent(folder.path() / "defaults" / "defaults.json");
    std::shared_ptr<LocalStorage> store = opened(file());
};

using Rows = std::vector<std::string>;

// An item that was never stored answers with no value, while a stored null answers with a null
// value, so a command can tell them apart. Setting an item answers with no value.
TEST_F(LocalStorageHandlers, KeepsOneRowOfCompactJSONAnItem) {
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("a")}})), printed(std::optional<Value>()));

    EXPECT_EQ(printed(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}})),
              printed(std::optional<Value>()));
    EXPECT_EQ(printed(app("setLocalStorageItem", {{"key", Value("b")}, {"value", Value("x")}})),
              printed(std::optional<Value>()));
    // Values are stored as JSON, not as bare text: the number 1 is the row a=1, but the text x
    // keeps its quotes.
    EXPECT_EQ(rows(), (Rows{"a=1", R"(b="x")"}));
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{{"a", Value(1)}, {"b", Value("x")}}))));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("b")}})), printed(some(Value("x"))));

    // Every JSON value comes back as it went in; a second set replaces the first.
    const Value nested(ValueMap{{"list", Value(ValueList{Value(1.5), Value(), Value(false)})},
                                {"text", Value("quote \" and ünïcode")}});
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", nested}}));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("null")}, {"value", Value()}}));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("a")}})), printed(some(nested)));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("null")}})), printed(some(Value())));
    // Still one row for "a", now with the nested value, and no spaces between the JSON tokens. The
    // stored null is a row of its own.
    EXPECT_EQ(rows(), (Rows{R"(a={"list":[1.5,null,false],"text":"quote \" and ünïcode"})", R"(b="x")", "null=null"}));

    // A later run of the launcher reads the same items from the file.
    LocalStorage::setStandardForTesting(opened(file()));
    EXPECT_EQ(printed(app("allLocalStorageItems")),
              printed(some(Value(ValueMap{{"a", nested}, {"b", Value("x")}, {"null", Value()}}))));
    // An exact comparison: the owner may read and write, and the group and others have no
    // permission at all.
    EXPECT_EQ(std::filesystem::status(file()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Removing answers true whether or not the item was there, so the answer does not tell if a row
// was deleted. Clearing answers with no value.
TEST_F(LocalStorageHandlers, RemovingAndClearingLeaveOtherExtensionsAlone) {
    // Written straight to the store under another storage name but with the same item key, so a
    // delete that matched the key alone would take this row too.
    ASSERT_TRUE(store->setItem("extension__extensions/other", "a", Value(9)));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("b")}, {"value", Value(2)}}));
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("never stored")}})), printed(some(Value(true))));
    EXPECT_EQ(rows(), (Rows{"a=1", "b=2"}));
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("a")}})), printed(some(Value(true))));
    EXPECT_EQ(rows(), (Rows{"b=2"}));
    EXPECT_EQ(printed(app("clearLocalStorage")), printed(std::optional<Value>()));
    EXPECT_EQ(rows(), Rows{});
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("a")}})), printed(some(Value(true))));
    EXPECT_EQ(rows("extension__extensions/other"), (Rows{"a=9"}));
}

// A key that is no text is refused, not converted. Setting gives one message for either missing
// part, and it needs the value to be present: a null value is accepted, an absent one is not.
TEST_F(LocalStorageHandlers, ArgumentsWithoutATextKeyOrAValueFail) {
    struct Case {
        const char* method;
        ValueMap arguments;
        const char* message;
    };
    const Case cases[] = {
        {"getLocalStorageItem", {}, "Missing key"},
        {"getLocalStorageItem", {{"key", Value(1)}}, "Missing key"},
        {"removeLocalStorageItem", {}, "Missing key"},
        {"removeLocalStorageItem", {{"key", Value(true)}}, "Missing key"},
        {"setLocalStorageItem", {{"key", Value("a")}}, "Missing key or value"},
        {"setLocalStorageItem", {{"value", Value(1)}}, "Missing key or value"},
        {"setLocalStorageItem", {{"key", Value(2)}, {"value", Value(1)}}, "Missing key or value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + Value(c.arguments).description());
        auto answer = app(c.method, c.arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
    }
    EXPECT_EQ(rows(), Rows{}) << "nothing was stored";
}

TEST_F(LocalStorageHandlers, OlderItemsMoveInOnFirstUseAndOnlyOnce) {
    // One JSON object holds all the older items. Each of its members becomes a row: here a=1 and
    // b=[true,{"c":"d"}].
    ASSERT_TRUE(defaults->set(kKey, Value(R"({"a":1,"b":[true,{"c":"d"}]})")));
    // A second launcher that read the user defaults before the items moved.
    auto stale = UserDefaults::persistent(folder.path() / "defaults" / "defaults.json");
    // Shows that the second copy really holds the older text; otherwise the check at the end could
    // pass only because there was nothing to bring back.
    ASSERT_TRUE(stale->object(kKey));

    // Reading a single item is enough to move all of them: the row for "b" is there as well,
    // although nobody asked for it.
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("a")}})), printed(some(Value(1))));
    EXPECT_EQ(rows(), (Rows{"a=1", R"(b=[true,{"c":"d"}])"}));
    EXPECT_FALSE(defaults->object(kKey));
    EXPECT_FALSE(UserDefaults::persistent(folder.path() / "defaults" / "defaults.json")->object(kKey))
        << "removed from the file too";

    // With "a" removed, a second move from the stale defaults would show at once by bringing a=1
    // back. The store opened next has seen none of this, so it can learn only from the file that
    // the move is done.
    ASSERT_TRUE(app("removeLocalStorageItem", {{"key", Value("a")}}));
    UserDefaults::setStandardForTesting(stale);
    LocalStorage::setStandardForTesting(opened(file()));
    EXPECT_EQ(printed(app("allLocalStorageItems")),
              printed(some(Value(ValueMap{{"b", Value(ValueList{Value(true), Value(ValueMap{{"c", Value("d")}})})}}))))
        << "the removed item does not come back";
    // The leftover is dropped from the stale defaults too, even though its items were not taken
    // over.
    EXPECT_FALSE(stale->object(kKey));
}

// The number 3 is no text, so it counts as holding no items and is dropped on first use without an
// error. The text "3" is treated differently: the next test expects it to fail.
TEST_F(LocalStorageHandlers, AnOlderValueThatIsNoTextHoldsNoItems) {
    ASSERT_TRUE(defaults->set(kKey, Value(3)));
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    EXPECT_FALSE(defaults->object(kKey));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    EXPECT_EQ(rows(), (Rows{"a=1"}));
}

// Older items must be a JSON object. Text that parses to something else, such as 3 or [1, 2],
// fails with "Invalid JSON", and text that breaks off fails as corrupted.
TEST_F(LocalStorageHandlers, AnOlderTextThatCannotBeReadFailsUntilCleared) {
    struct Case {
        Value stored;
        const char* cause;
    };
    const Case cases[] = {
        {Value("3"), "Invalid JSON"},
        {Value("[1, 2]"), "Invalid JSON"},
        {Value("\"text\""), "Invalid JSON"},
        {Value("{\"a\": "), "corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.description());
        // A store that never met the key: once cleared, a key is never moved in again.
        LocalStorage::setStandardForTesting(LocalStorage::inMemory());
        ASSERT_TRUE(defaults->set(kKey, c.stored));
        // Setting and removing fail as well, not just reading: the older items have to move in
        // before any change, and a change made without them would hide that they were not read.
        const std::pair<const char*, const char*> failing[] = {
            {"allLocalStorageItems", "Failed getting all items"},
            {"getLocalStorageItem", "Failed getting item"},
            {"setLocalStorageItem", "Failed setting item"},
            {"removeLocalStorageItem", "Failed removing item"},
        };
        for (const auto& [method, message] : failing) {
            SCOPED_TRACE(method);
            // One set of arguments serves all four methods; listing all items works without a key
            // or a value.
            auto answer = app(method, {{"key", Value("a")}, {"value", Value(1)}});
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().localizedDescription(), message);
            EXPECT_TRUE(chainMentions(answer, c.cause)) << answer.error().debugDescription();
        }
        EXPECT_EQ(defaults->object(kKey), c.stored) << "a text that cannot be read is never overwritten";
        // Clearing is the way out of this state: it succeeds where the other four fail, drops the
        // unreadable text, and leaves a storage that takes items again.
        EXPECT_EQ(printed(app("clearLocalStorage")), printed(std::optional<Value>()));
        EXPECT_FALSE(defaults->object(kKey));
        EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
        ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
        EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{{"a", Value(1)}}))));
    }
}

// Listing has to parse each row, so one damaged value fails the whole answer. Reading one item
// parses only its own row, so "good" is still readable.
TEST_F(LocalStorageHandlers, AStoredItemThatCannotBeReadFailsOnlyItsReaders) {
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("good")}, {"value", Value(1)}}));
    {
        // Damaged from outside.
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // The value is JSON that breaks off after the colon. The file accepts it because the
        // column is plain text to SQLite; it is parsed only when the store reads it.
        SQLiteStatement damage(database, "INSERT INTO items (storage, key, value) VALUES (?, 'bad', '{\"a\": ')");
        damage.bind(kKey);
        // An INSERT yields no row, so false is the normal result here, and the next check tells
        // whether it worked.
        EXPECT_FALSE(damage.step());
        EXPECT_FALSE(damage.failed()) << sqlite3_errmsg(database);
        sqlite3_close(database);
    }
    auto all = app("allLocalStorageItems");
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().localizedDescription(), "Failed getting all items");
    EXPECT_TRUE(chainMentions(all, "corrupted")) << all.error().debugDescription();
    auto bad = app("getLocalStorageItem", {{"key", Value("bad")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().localizedDescription(), "Failed getting item");
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("good")}})), printed(some(Value(1))));
    // Setting or removing it mends it.
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("bad")}, {"value", Value(2)}}));
    EXPECT_EQ(printed(app("allLocalStorageItems")),
              printed(some(Value(ValueMap{{"bad", Value(2)}, {"good", Value(1)}}))));
}

TEST_F(LocalStorageHandlers, AFailedWriteChangesNothing) {
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    // Another launcher holds the write lock longer than this one waits.
    LocalStorage::setStandardForTesting(opened(file(), std::chrono::milliseconds(0)));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock right away. The uncommitted DELETE gives the later read
    // something it must not see: it still has to find a=1.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
    // The three answers are only collected while the lock is held and are judged after the
    // rollback, so a failed assertion about them cannot leave the other transaction open.
    auto set = app("setLocalStorageItem", {{"key", Value("b")}, {"value", Value(2)}});
    auto removed = app("removeLocalStorageItem", {{"key", Value("a")}});
    auto cleared = app("clearLocalStorage");
    // What the other launcher has not committed is not seen either.
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{{"a", Value(1)}}))));
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().localizedDescription(), "Failed setting item");
    // The text SQLite gives for a busy database stays in the error chain beneath the general
    // message.
    EXPECT_TRUE(chainMentions(set, "database is locked")) << set.error().debugDescription();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().localizedDescription(), "Failed removing item");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().localizedDescription(), "Failed clearing items");
    // The rollback restores the row deleted by the other connection, so a=1 alone means that
    // neither that delete nor any of the three failed changes took effect.
    EXPECT_EQ(rows(), (Rows{"a=1"}));
    // Nothing of the failed changes comes back with a later write.
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("c")}, {"value", Value(3)}}));
    // b=2 is missing: the failed set was dropped, not kept to be written along with the next
    // change.
    EXPECT_EQ(rows(), (Rows{"a=1", "c=3"}));
}

TEST_F(LocalStorageHandlers, ConcurrentChangesOfOneExtensionAreNeverLost) {
    // A second command of the same extension shares the items.
    const auto other = makePackage("other");
    hub->loadCommand(other, nullptr, [](Result<ExtensionPackage>) {});
    // Two API objects, one for each command, that work on the same storage because their extension
    // is the same.
    auto first = api();
    auto second = hub->api(other.launchCommand->id);
    ASSERT_TRUE(first && second);
    constexpr int kItems = 40;
    // The two threads use different key prefixes, so no write replaces another and all 2 * 40 = 80
    // items must remain. A store that read the whole set, changed it and wrote it back without a
    // lock could lose some.
    std::thread writer([&] {
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(second->setLocalStorageItem("second-" + std::to_string(i), Value(i)));
    });
    for (int i = 0; i < kItems; ++i)
        ASSERT_TRUE(first->setLocalStorageItem("first-" + std::to_string(i), Value(i)));
    // Joined before the items are counted, as the writer may still be adding some when the loop
    // above ends.
    writer.join();
    auto items = first->allLocalStorageItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), std::size_t(2 * kItems));
    // Written through the first command and read through the second, which shows that the items
    // are shared and not just counted together.
    EXPECT_EQ(printed(second->getLocalStorageItem("first-7")), printed(some(Value(7))));
}

// The two copies have the same command name but different storage names: the installed one uses
// kKey, the development one a name that ends in "ext". The same item key therefore gives two
// separate rows.
TEST_F(LocalStorageHandlers, DevelopmentAndInstalledCopiesKeepSeparateItems) {
    const auto development = makePackage("cmd", "view", std::nullopt);
    hub->loadCommand(development, nullptr, [](Result<ExtensionPackage>) {});
    auto dev = hub->api(development.launchCommand->id);
    ASSERT_TRUE(api()->setLocalStorageItem("who", Value("installed")));
    ASSERT_TRUE(dev->setLocalStorageItem("who", Value("development")));
    EXPECT_EQ(rows(), (Rows{R"(who="installed")"}));
    EXPECT_EQ(rows("extension__extensions/ext"), (Rows{R"(who="development")"}));

    // Uninstalling removes the extension's items.
    api()->uninstall();
    // The rows are gone as soon as the call returns, and only those of the installed copy; the
    // development copy still reads its own value.
    EXPECT_EQ(rows(), Rows{});
    EXPECT_EQ(printed(dev->getLocalStorageItem("who")), printed(some(Value("development"))));
}

TEST_F(LocalStorageHandlers, TheLauncherCanReplaceAllItems) {
    ASSERT_TRUE(api()->setLocalStorageItem("old", Value(1)));
    ASSERT_TRUE(api()->updateLocalStorage({{"b", Value(2)}, {"a", Value("x")}}));
    // The new set replaces the old one instead of being merged into it, so "old" is gone. The
    // order of the rows comes from the query, not from the order in which the items were given.
    EXPECT_EQ(rows(), (Rows{R"(a="x")", "b=2"}));
    ASSERT_TRUE(api()->clearLocalStorage());
    // Comparing the result with a map also checks success, because a failure does not equal any
    // map.
    EXPECT_EQ(api()->allLocalStorageItems(), ValueMap{});
}

} // namespace
} // namespace kolvane::test
