/*
 * Checks observation of single keys in a defaults store: which changes reach the block, what the
 * options alter, how a realm changes the key, and how long an observation lives. The tests use a
 * fresh in-memory store, change it and compare the calls the block recorded. The returned observer
 * owns the observation, so it has to be kept for as long as calls are expected.
 */
#include "KolvaneKit/Observation/UserDefaults+Observation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvane {
namespace {

struct Heard {
    std::vector<std::pair<UserDefaults*, std::string>> calls;
    KeyObserverBlock block() {
        // The block captures this, so a Heard must outlive the observer that uses it; the tests
        // declare it first, so it is destroyed last.
        return [this](const std::shared_ptr<UserDefaults>& store, const std::string& key) {
            calls.emplace_back(store.get(), key);
        };
    }
};

TEST(KeyObserver, HearsChangesOfItsKeyWithItsOwnStoreAndKey) {
    auto store = UserDefaults::inMemory();
    Heard heard;
    auto observer = observeKey(store, "layout", {}, heard.block());
    EXPECT_TRUE(heard.calls.empty()) << "no options: nothing at once";
    ASSERT_TRUE(store->set("layout", Value("us")));
    // A key that merely starts with the observed one must not match. Of the three changes, only
    // the set and the removal of "layout" are heard.
    ASSERT_TRUE(store->set("layoutX", Value("de")));
    ASSERT_TRUE(store->removeObject("layout"));
    using Calls = std::vector<std::pair<UserDefaults*, std::string>>;
    EXPECT_EQ(heard.calls, (Calls{{store.get(), "layout"}, {store.get(), "layout"}}));

    observer.reset();
    ASSERT_TRUE(store->set("layout", Value("fr")));
    EXPECT_EQ(heard.calls.size(), 2u) << "released: the observation ended";
}

TEST(KeyObserver, InitialOptionCallsAtOnceAndValueOptionsChangeNothing) {
    auto store = UserDefaults::inMemory();
    Heard heard;
    KeyValueObservingOptions options;
    options.initial = true;
    options.newValue = true;
    options.oldValue = true;
    auto observer = observeKey(store, "k", options, heard.block());
    ASSERT_EQ(heard.calls.size(), 1u);
    ASSERT_TRUE(store->set("k", Value(1)));
    // One call came at registration and one from the set; asking for new and old values adds none.
    EXPECT_EQ(heard.calls.size(), 2u);
}

TEST(KeyObserver, ARealmKeyIsObservedUnderItsPrefixedName) {
    auto store = UserDefaults::inMemory();
    Heard heard;
    auto observer = observe(store, UserDefaultsKey("theme"), UserDefaultsRealm("settings"), {}, heard.block());
    ASSERT_TRUE(store->set("theme", Value("dark")));
    EXPECT_TRUE(heard.calls.empty());
    // The realm and key are joined by an underscore, so "settings" and "theme" give
    // "settings_theme".
    ASSERT_TRUE(store->set("settings_theme", Value("dark")));
    ASSERT_EQ(heard.calls.size(), 1u);
    EXPECT_EQ(heard.calls[0].second, "settings_theme");
}

TEST(KeyObserver, KeepsItsStoreAliveAndMayBeReleasedFromItsOwnBlock) {
    Heard heard;
    std::shared_ptr<void> observer;
    std::weak_ptr<UserDefaults> weakStore;
    {
        auto store = UserDefaults::inMemory();
        weakStore = store;
        observer = observeKey(store, "k", {}, [&](const std::shared_ptr<UserDefaults>& told, const std::string& key) {
            heard.calls.emplace_back(told.get(), key);
            observer.reset(); // ends its own observation
        });
    }
    // This second owner matters: the block releases the observer during the first set, and the
    // store must survive until the second one.
    auto store = weakStore.lock();
    ASSERT_TRUE(store) << "the observer holds its store";
    ASSERT_TRUE(store->set("k", Value(1)));
    ASSERT_TRUE(store->set("k", Value(2)));
    EXPECT_EQ(heard.calls.size(), 1u);
}

} // namespace
} // namespace kolvane
