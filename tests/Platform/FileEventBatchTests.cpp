/*
 * Feeds events with rising identifiers into a batch and compares what take() hands out: one event
 * for each path, in the order of the latest changes, with the flags of all its changes joined.
 * Taking the events also empties the batch.
 */
#include "Platform/CoreServices/FileEventBatch.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(FileEventBatch, APathChangedAgainMovesToTheEndWithBothChanges) {
    FileEventBatch batch;
    batch.add({1, "/w/a", FileEventStream::kItemCreated});
    batch.add({2, "/w/b", FileEventStream::kItemCreated});
    batch.add({3, "/w/a", FileEventStream::kItemModified});
    batch.add({4, "/w/c", FileEventStream::kItemRemoved});
    EXPECT_EQ(batch.size(), 3u);
    // The second event of /w/a takes it from the front and puts it behind /w/b, with identifier 3
    // and both flags.
    const std::vector<FileEventStream::Event> expected = {
        {2, "/w/b", FileEventStream::kItemCreated},
        {3, "/w/a", FileEventStream::kItemCreated | FileEventStream::kItemModified},
        {4, "/w/c", FileEventStream::kItemRemoved},
    };
    EXPECT_EQ(batch.take(), expected);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.take().empty());
}

TEST(FileEventBatch, KeepsOrderAcrossTheHolesThatMovesLeave) {
    // Many changes to a few paths: the holes they leave are closed as the batch goes.
    FileEventBatch batch;
    std::uint64_t id = 0;
    for (int round = 0; round < 1000; ++round)
        for (auto path : {"/w/x", "/w/y", "/w/z"})
            batch.add({++id, path, round == 0 ? FileEventStream::kItemCreated : FileEventStream::kItemModified});
    // The loop made 3,000 events, so this one is 3001 and moves /w/x behind /w/y (2999) and /w/z
    // (3000).
    batch.add({++id, "/w/x", FileEventStream::kItemRemoved});
    const std::vector<FileEventStream::Event> expected = {
        {id - 2, "/w/y", FileEventStream::kItemCreated | FileEventStream::kItemModified},
        {id - 1, "/w/z", FileEventStream::kItemCreated | FileEventStream::kItemModified},
        {id, "/w/x", FileEventStream::kItemCreated | FileEventStream::kItemModified | FileEventStream::kItemRemoved},
    };
    EXPECT_EQ(batch.take(), expected);
}

} // namespace
} // namespace kolvane
