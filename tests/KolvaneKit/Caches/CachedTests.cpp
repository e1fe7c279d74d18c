/*
 * Checks a lazily filled single value and a keyed in-memory store. Both read as optionals and
 * treat writing nullopt as forgetting, so an emptied Cached runs its producer again while an
 * emptied InMemoryCache entry simply reads as nullopt. Counters in the test bodies show how often
 * a producer ran, and the last test shares one cache between threads and checks its contents after
 * joining them.
 */
#include "KolvaneKit/Caches/Cached.hpp"
#include "KolvaneKit/Caches/InMemoryCache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

TEST(Cached, AValueIsMadeOnceUntilReset) {
    int calls = 0;
    Cached<std::string> cached([&] { return std::optional<std::string>("made " + std::to_string(++calls)); });
    EXPECT_EQ(cached.value(), "made 1");
    EXPECT_EQ(cached.value(), "made 1");
    EXPECT_EQ(calls, 1);
    cached.reset();
    EXPECT_EQ(cached.value(), "made 2");

    cached.setValue("written");
    EXPECT_EQ(cached.value(), "written");
    cached.setValue(std::nullopt); // writing nothing: the next read asks again
    EXPECT_EQ(cached.value(), "made 3");
    EXPECT_EQ(calls, 3);
}

TEST(Cached, AProducerThatGivesNothingIsAskedAtEveryRead) {
    int calls = 0;
    Cached<int> cached([&]() -> std::optional<int> {
        ++calls;
        return std::nullopt;
    });
    EXPECT_EQ(cached.value(), std::nullopt);
    EXPECT_EQ(cached.value(), std::nullopt);
    EXPECT_EQ(calls, 2);
}

// Equal by name only; `instance` tells distinct objects apart.
struct NamedKey {
    std::string name;
    int instance = 0;
    bool operator==(const NamedKey& other) const { return name == other.name; }
};
// Hashes the name alone to match operator==: keys that compare equal must hash equal, or {"a", 2}
// could miss the entry stored under {"a", 1}.
struct NamedKeyHash {
    std::size_t operator()(const NamedKey& key) const { return std::hash<std::string>{}(key.name); }
};

TEST(InMemoryCache, EqualKeysAddressOneEntryAndWritingNothingRemoves) {
    InMemoryCache<NamedKey, std::string, NamedKeyHash> cache;
    EXPECT_EQ(cache.value({"never", 0}), std::nullopt);
    cache.insert("first", {"a", 1});
    EXPECT_EQ(cache.value({"a", 2}), "first") << "an equal key of another instance";
    cache.insert("second", {"a", 3});
    EXPECT_EQ((cache[NamedKey{"a", 1}]), "second");

    // set() takes the key first, whereas insert() takes the value first.
    cache.set({"b", 1}, "bee");
    EXPECT_EQ((cache[NamedKey{"b", 9}]), "bee");
    cache.set({"b", 2}, std::nullopt);
    EXPECT_EQ((cache[NamedKey{"b", 1}]), std::nullopt);
    cache.removeValue({"a", 4});
    EXPECT_EQ((cache[NamedKey{"a", 1}]), std::nullopt);
    cache.removeValue({"a", 4}); // nothing there: nothing happens
}

TEST(InMemoryCache, SeveralThreadsUseOneCache) {
    InMemoryCache<int, std::vector<int>> cache;
    constexpr int kThreads = 4;
    constexpr int kKeys = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, t] {
            for (int round = 0; round < 20; ++round) {
                for (int key = 0; key < kKeys; ++key) {
                    cache.insert(std::vector<int>(8, key), key);
                    // Another thread may remove the key between the insert and this read, so an
                    // absent value is a valid outcome here.
                    if (auto value = cache.value(key)) {
                        // Threads store identical contents for a given key, so whichever write is
                        // seen, the front element equals the key; anything else would mean a torn
                        // or misplaced value.
                        EXPECT_EQ(value->front(), key);
                    }
                    if ((key + t + round) % 7 == 0) cache.removeValue(key);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int key = 0; key < kKeys; ++key) {
        cache.insert(std::vector<int>{key}, key);
        EXPECT_EQ(cache.value(key), std::vector<int>{key});
    }
}

} // namespace
} // namespace kolvane
