/*
 * Checks when observers of a UserDefaults key are called: after writes that change the store's
 * memory, even if the disk then fails, and after synchronize() for keys that another store
 * changed. KeyCalls registers the observers, holds their tokens and counts the calls, and the
 * tests compare those counts after the writes. An observer stays registered while its token is
 * held. The last test has an observer write to the store that called it.
 */
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace kolvane;

namespace {

// Counts the calls per observed key.
struct KeyCalls {
    std::map<std::string, int> counts;
    std::vector<std::shared_ptr<NotificationObserver>> tokens;

    void observe(UserDefaults& store, const std::string& key) {
        // Counts under the key the callback is told, so a report for a wrong key shows up under
        // that name. The lambda captures this, so the object must not move while its tokens live.
        tokens.push_back(store.addObserver(key, [this](std::string_view told) { ++counts[std::string(told)]; }));
    }
};

} // namespace

TEST(UserDefaultsKeyObservers, EveryWriteOfTheKeyIsReportedAndOtherKeysAreNot) {
    auto store = UserDefaults::inMemory();
    KeyCalls calls;
    calls.observe(*store, "watched");

    auto updateTo = [&](std::optional<Value> next) {
        return store->update("watched", [next](std::optional<Value>) -> Expected<std::optional<Value>> {
            // A null value makes the change refuse, while an absent one would ask for removal.
            if (next && next->isNull()) return std::unexpected(makeError("test", 1, "refused"));
            return next;
        });
    };
    struct Step {
        const char* name;
        std::function<Expected<void>()> write;
        bool succeeds;
        // A running total, so it stays the same after a step that must not be reported.
        int expectedCalls;
    };
    // The steps run in order on one store. Writing an equal value still counts as a write, and a
    // value refused before it is stored does not.
    const Step steps[] = {
        {"set", [&] { return store->set("watched", Value(1)); }, true, 1},
        {"same value again", [&] { return store->set("watched", Value(1)); }, true, 2},
        {"another key", [&] { return store->set("other", Value(1)); }, true, 2},
        {"date", [&] { return store->setDate("watched", UserDefaults::Date()); }, true, 3},
        {"update", [&] { return updateTo(Value("u")); }, true, 4},
        {"remove", [&] { return store->removeObject("watched"); }, true, 5},
        {"value that cannot be stored", [&] { return store->set("watched", Value(std::nan(""))); }, false, 5},
        {"failed update", [&] { return updateTo(Value()); }, false, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.write().has_value(), step.succeeds);
        EXPECT_EQ(calls.counts["watched"], step.expectedCalls);
    }
    EXPECT_EQ(calls.counts.count("other"), 0u);

    calls.tokens.clear();
    ASSERT_TRUE(store->set("watched", Value(2)));
    EXPECT_EQ(calls.counts["watched"], 5) << "a released token hears nothing";
}

TEST(UserDefaultsKeyObservers, AWriteThatFailsOnDiskStillChangedTheValueAndIsReported) {
    test::TemporaryDirectory folder;
    auto file = folder.path() / "store" / "defaults.json";
    test::writeFile(file.parent_path(), "in the way");
    auto store = UserDefaults::persistent(file);
    KeyCalls calls;
    calls.observe(*store, "a");
    ASSERT_FALSE(store->set("a", Value(1)));
    EXPECT_EQ(store->object("a"), Value(1));
    EXPECT_EQ(calls.counts["a"], 1);
}

TEST(UserDefaultsKeyObservers, SynchronizeReportsTheKeysThatAnotherStoreChanged) {
    test::TemporaryDirectory folder;
    auto file = folder.path() / "defaults.json";
    auto writer = UserDefaults::persistent(file);
    ASSERT_TRUE(writer->set("kept", Value(1)));
    ASSERT_TRUE(writer->set("changed", Value(1)));
    ASSERT_TRUE(writer->set("removed", Value(1)));
    // Opened after the first three writes, so it has their values in memory and the later ones are
    // differences for synchronize() to find.
    auto reader = UserDefaults::persistent(file);
    KeyCalls calls;
    for (const char* key : {"kept", "changed", "removed", "added"})
        calls.observe(*reader, key);

    ASSERT_TRUE(writer->set("changed", Value(2)));
    ASSERT_TRUE(writer->removeObject("removed"));
    ASSERT_TRUE(writer->set("added", Value(3)));
    // Writes the value already there: synchronize() reports by comparing values, so kept must not
    // appear in the counts.
    ASSERT_TRUE(writer->set("kept", Value(1)));
    reader->synchronize();

    EXPECT_EQ(calls.counts, (std::map<std::string, int>{{"added", 1}, {"changed", 1}, {"removed", 1}}));
    EXPECT_EQ(reader->object("added"), Value(3));

    reader->synchronize();
    EXPECT_EQ(calls.counts.size(), 3u) << "nothing new to report";
}

TEST(UserDefaultsKeyObservers, AnObserverMayReadAndWriteTheStore) {
    auto store = UserDefaults::inMemory();
    std::vector<Value> seen;
    // A write inside the callback leads to a further call: 1 writes 2, 2 writes 3, and 3 ends the
    // chain. The store therefore cannot hold a non-recursive lock while it calls observers.
    auto token = store->addObserver("counter", [&](std::string_view key) {
        auto value = store->object(key);
        seen.push_back(value.value_or(Value()));
        if (value && value->asInteger() < 3) {
            ASSERT_TRUE(store->set(key, Value(*value->asInteger() + 1)));
        }
    });
    ASSERT_TRUE(store->set("counter", Value(1)));
    EXPECT_EQ(seen, (std::vector<Value>{Value(1), Value(2), Value(3)}));
}
