/*
 * Checks the path of a log entry from a log object through the formatter into the store and on to
 * the store's observers. Store and debug switch belong to the whole process, so the fixture
 * empties the store around each test and turns debug logging off again afterwards. Without that,
 * entries or settings of one test would show up in the exact comparisons of the next.
 */
#include "Platform/OSLog/OSLog.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace kolvane {
namespace {

class OSLogTest : public testing::Test {
  protected:
    void SetUp() override { OSLogStore::removeAllEntries(); }
    void TearDown() override {
        OSLog::setDebugEnabled(false);
        OSLogStore::removeAllEntries();
    }
};

// Reduces the stored entries to their texts, oldest first, so a test can compare the whole content
// of the store at once.
std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const auto& entry : OSLogStore::recentEntries())
        result.push_back(entry.message);
    return result;
}

TEST_F(OSLogTest, EntriesKeepSubsystemCategoryAndType) {
    OSLog log("com.kolvane.macos.KolvaneKit", "ErrorReporting");
    log.write(OSLogType::info, "first");
    log.write(OSLogType::fault, "second");
    auto entries = OSLogStore::recentEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "com.kolvane.macos.KolvaneKit");
    EXPECT_EQ(entries[0].category, "ErrorReporting");
    EXPECT_EQ(entries[0].type, OSLogType::info);
    EXPECT_EQ(entries[0].message, "first");
    EXPECT_EQ(entries[1].type, OSLogType::fault);
    EXPECT_STREQ(description(OSLogType::defaultType), "default");
}

TEST_F(OSLogTest, DebugEntriesNeedToBeEnabled) {
    OSLog log("s", "c");
    EXPECT_FALSE(log.isEnabled(OSLogType::debug));
    EXPECT_TRUE(log.isEnabled(OSLogType::info));
    // Dropped when it is written, not merely hidden: enabling debug afterwards does not bring it
    // back.
    osLog(log, OSLogType::debug, "%{public}s", "dropped");
    OSLog::setDebugEnabled(true);
    osLog(log, OSLogType::debug, "%{public}s", "kept");
    EXPECT_EQ(messages(), std::vector<std::string>{"kept"});
}

TEST_F(OSLogTest, FormatsFillPublicArgumentsAndHidePrivateOnes) {
    OSLog log("s", "c");
    struct Case {
        std::string expected;
        std::function<void()> write;
    };
    // A plain %s is hidden while plain numbers are shown: the third row hides 1, which is marked
    // private, but prints 42, -3 and 7. A doubled percent sign gives one, an argument that is not
    // supplied leaves its place blank, and text filled in by an argument is not scanned for
    // formats again, so "%d" stays as it is.
    const Case cases[] = {
        {"[measure] 0.700000", [&] { osLog(log, OSLogType::info, "[%{public}s] %{public}f", "measure", 0.7); }},
        {"<private> and public", [&] { osLog(log, OSLogType::info, "%s and %{public}s", "hidden", "public"); }},
        {"<private> 42 -3 7", [&] { osLog(log, OSLogType::info, "%{private}d %d %ld %u", 1, 42, -3L, 7u); }},
        {"100% done: ", [&] { osLog(log, OSLogType::info, "100%% done: %{public}s"); }},
        {"%d stays text", [&] { osLog(log, OSLogType::info, "%{public}s stays text", std::string("%d")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case needs an empty store, because the comparison expects exactly one entry.
        OSLogStore::removeAllEntries();
        c.write();
        EXPECT_EQ(messages(), std::vector<std::string>{c.expected});
    }
}

TEST_F(OSLogTest, StoreKeepsTheMostRecentEntries) {
    OSLog log("s", "c");
    for (std::size_t i = 0; i < OSLogStore::kCapacity + 5; ++i)
        log.write(OSLogType::info, std::to_string(i));
    auto entries = OSLogStore::recentEntries();
    ASSERT_EQ(entries.size(), OSLogStore::kCapacity);
    // Entries 0 to capacity + 4 were written, five more than fit, so 0 to 4 are gone and "5" is
    // the oldest left.
    EXPECT_EQ(entries.front().message, "5");
    EXPECT_EQ(entries.back().message, std::to_string(OSLogStore::kCapacity + 4));
}

TEST_F(OSLogTest, ObserversSeeEntriesUntilRemoved) {
    OSLog log("s", "c");
    std::vector<OSLogEntry> seen;
    auto id = OSLogStore::addObserver([&](const OSLogEntry& entry) {
        seen.push_back(entry);
        // An observer may read the store: the lock is not held while it runs.
        EXPECT_FALSE(OSLogStore::recentEntries().empty());
    });
    log.write(OSLogType::error, "seen");
    OSLogStore::removeObserver(id);
    log.write(OSLogType::error, "unseen");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "seen");
    EXPECT_EQ(seen[0].type, OSLogType::error);
}

TEST_F(OSLogTest, WritesFromManyThreadsAreAllKept) {
    OSLog log("s", "c");
    // Atomic, because several writing threads may be inside the observer at the same time.
    std::atomic<int> observed{0};
    auto id = OSLogStore::addObserver([&](const OSLogEntry&) { ++observed; });
    {
        // The jthreads join when this block ends, so every write is done before the observer is
        // removed and the totals are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    log.write(OSLogType::info, "m");
            });
        }
    }
    OSLogStore::removeObserver(id);
    // 4 threads with 100 writes each. The exact count also needs a store capacity of at least 400.
    EXPECT_EQ(OSLogStore::recentEntries().size(), 400u);
    EXPECT_EQ(observed.load(), 400);
}

} // namespace
} // namespace kolvane
