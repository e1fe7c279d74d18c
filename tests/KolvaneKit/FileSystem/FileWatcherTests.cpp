/*
 * Tests the file watcher in three steps: how flags and events describe themselves, how the watcher
 * drives a stream, and what a real stream over a temporary folder reports. In the middle step a
 * recording factory keeps each stream's parameters and callback, so that a test can check the
 * request and deliver batches by hand. The disk tests pass no factory and drain the main queue
 * until enough batches have come. Both fixtures gather the handler's batches behind a lock, as the
 * handler may run on another thread.
 */
#include "KolvaneKit/FileSystem/FileWatcher.hpp"

#include "KolvaneKit/Logging/FileLogTap.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// One recorder serves all tests here and its calls add up, so the fixture below remembers how many
// there were when its test began.
const auto watcherLog = test::FileLogTap::recorder("FileWatcher.cpp");

TEST(FileWatcherChange, DescribesItsMembersInTableOrder) {
    struct Case {
        std::int64_t flags;
        std::string_view description;
    };
    // Names follow the table, not the value of the bits: created is 0x100 and isFile is 0x10000,
    // yet isFile comes first. The last mask sets 14 bits but yields 13 names, so a bit without a
    // name is left out silently.
    const Case cases[] = {
        {0, ""},
        {0x100 | 0x10000, "isFile, created"},
        {0x200 | 0x20000, "isDir, removed"},
        {0x01 | 0x04 | 0x20, ""}, // rescan and root bits are named nowhere
        {0x3FFF00, "isDir, isFile, isHardlink, isLastHardlink, isSymlink, created, modified, removed, renamed, "
                   "changeOwner, finderInfoModified, inodeMetaModified, xattrsModified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const auto change = FileWatcherChange::fromEventFlags(static_cast<std::uint32_t>(c.flags));
        // Bits without a name are still kept: 0x01 | 0x04 | 0x20 has an empty description but a
        // raw value of 0x25.
        EXPECT_EQ(change.rawValue, c.flags);
        EXPECT_EQ(change.description(), c.description);
    }
}

TEST(FileWatcherEvent, DescribesPathIdentifierAndChange) {
    const FileWatcherEvent event{42, "/tmp/a.txt", FileWatcherChange::created | FileWatcherChange::isFile};
    EXPECT_EQ(event.description(), "/tmp/a.txt (42) changed: isFile, created");
    EXPECT_EQ(event.filename(), "a.txt");
    EXPECT_EQ(event.url(), URL::fileURL("/tmp/a.txt"));
}

// Streams that only record what they were asked and deliver what the test hands them.
class RecordingStreams final : public FileEventStream::Factory {
  public:
    class Stream final : public FileEventStream {
      public:
        Stream(Parameters parameters, Callback callback)
            : parameters(std::move(parameters)), callback(std::move(callback)) {}
        // The comma operator counts the call and then returns true, so the watcher believes that
        // the stream is running.
        bool start() override { return ++starts, true; }
        void stop() override { ++stops; }

        const Parameters parameters;
        const Callback callback;
        int starts = 0;
        int stops = 0;
    };

    // The queue is ignored: a callback runs on whichever thread the test calls it from.
    std::shared_ptr<FileEventStream> create(FileEventStream::Parameters parameters, DispatchQueue,
                                            FileEventStream::Callback callback) override {
        auto stream = std::make_shared<Stream>(std::move(parameters), std::move(callback));
        // The factory shares ownership, so a stream and its counters can still be read after the
        // watcher has let go of it.
        streams.push_back(stream);
        return stream;
    }

    std::vector<std::shared_ptr<Stream>> streams;
};

// What the change handler received, from whichever thread.
struct Batches {
    std::mutex mutex;
    std::vector<std::vector<FileWatcherEvent>> received; // guarded by mutex

    FileWatcher::ChangeHandler handler() {
        // The handler points back to this object, which must therefore outlive every call of the
        // handler.
        return [this](std::vector<FileWatcherEvent> batch) {
            std::lock_guard guard(mutex);
            received.push_back(std::move(batch));
        };
    }
    std::vector<std::vector<FileWatcherEvent>> all() {
        std::lock_guard guard(mutex);
        // Returns a copy made under the lock, so callers can go through it while further batches
        // arrive.
        return received;
    }
    std::size_t count() { return all().size(); }
};

class FileWatcherStream : public testing::Test {
  protected:
    void SetUp() override { logged_ = watcherLog->calls().size(); }

    std::vector<std::string> newLogLines() const {
        std::vector<std::string> lines;
        auto calls = watcherLog->calls();
        // Starts at the count taken in SetUp and does not move it, so a later call in the same
        // test returns the earlier lines again.
        for (auto it = calls.begin() + std::ptrdiff_t(logged_); it != calls.end(); ++it) {
            EXPECT_EQ(it->level, Logger::Level::debug);
            lines.push_back(it->message);
        }
        return lines;
    }

    std::shared_ptr<RecordingStreams> streams_ = std::make_shared<RecordingStreams>();
    Batches batches_;
    std::size_t logged_ = 0;
};

TEST_F(FileWatcherStream, AsksForFileEventsOnlyWhenTold) {
    for (bool fileEvents : {false, true}) {
        SCOPED_TRACE(fileEvents);
        auto watcher =
            FileWatcher::make(URL::fileURL("/srv/watched"), 7, 0.25, fileEvents, batches_.handler(), streams_);
        EXPECT_EQ(watcher->pathsToWatch(), std::vector<std::string>{"/srv/watched"});
        watcher->start();
        // Each round starts a watcher of its own, and the stream made for it is the last in the
        // list.
        const auto& parameters = streams_->streams.back()->parameters;
        EXPECT_EQ(parameters.paths, std::vector<std::string>{"/srv/watched"});
        // The flags are 0x01 in both rounds; asking for file events adds 0x10, which gives 0x11.
        EXPECT_EQ(parameters.flags, fileEvents ? 0x11u : 0x01u);
        EXPECT_EQ(parameters.sinceWhen, 7u);
        EXPECT_EQ(parameters.latency, 0.25);
    }
}

TEST_F(FileWatcherStream, StartsOnceAndStopsOnlyWhatRuns) {
    auto watcher = FileWatcher::make(std::vector<std::string>{"/a", "/b"}, FileEventStream::kSinceNow, 1, true,
                                     batches_.handler(), streams_);
    // Stopping a watcher that never started has no stream to stop and must log nothing.
    watcher->stop();
    EXPECT_TRUE(newLogLines().empty());
    EXPECT_FALSE(watcher->hasStarted());

    watcher->start();
    watcher->start();
    // The second start finds the watcher running, so it neither makes another stream nor starts
    // the first one again.
    ASSERT_EQ(streams_->streams.size(), 1u);
    EXPECT_EQ(streams_->streams[0]->starts, 1);
    EXPECT_TRUE(watcher->hasStarted());
    EXPECT_EQ(newLogLines(), std::vector<std::string>{"FileWatcher started"});

    watcher->stop();
    watcher->stop();
    EXPECT_EQ(streams_->streams[0]->stops, 1);
    EXPECT_FALSE(watcher->hasStarted());
    // The list covers the whole test so far; a single "stopped" line shows that the second stop
    // did nothing.
    EXPECT_EQ(newLogLines(), (std::vector<std::string>{"FileWatcher started", "FileWatcher stopped"}));

    // Going away stops a running stream.
    watcher->start();
    // A start after a stop makes a new stream. It is held here so that its stop count can be read
    // once the watcher is gone.
    auto second = streams_->streams.back();
    watcher.reset();
    EXPECT_EQ(second->stops, 1);
}

TEST_F(FileWatcherStream, HandsEachBatchOnWholeAndResumesFromItsLastIdentifier) {
    auto watcher = FileWatcher::make(std::vector<std::string>{"/w"}, 100, 0.5, true, batches_.handler(), streams_);
    watcher->start();
    const auto first = streams_->streams.back();
    first->callback({{101, "/w/a", 0x10100}, {105, "/w/b", 0x10200}, {109, "/w/c", 0x20800}});
    // The identifier is up to date as soon as the callback returns, while the handler may run
    // later, which is why the batch is waited for below.
    EXPECT_EQ(watcher->lastEventId(), 109u);
    ASSERT_TRUE(test::waitFor([&] { return batches_.count() == 1; }));
    const std::vector<FileWatcherEvent> expected = {
        {101, "/w/a", FileWatcherChange(0x10100)},
        {105, "/w/b", FileWatcherChange(0x10200)},
        {109, "/w/c", FileWatcherChange(0x20800)},
    };
    EXPECT_EQ(batches_.all()[0], expected);

    // An empty batch changes nothing.
    first->callback({});
    // An empty batch has no last event to take an identifier from, so 109 stays.
    EXPECT_EQ(watcher->lastEventId(), 109u);

    watcher->stop();
    watcher->start();
    // The restart asks for events since 109, the last one seen, and not since the 100 given to
    // make.
    EXPECT_EQ(streams_->streams.back()->parameters.sinceWhen, 109u);

    // A batch that arrives after the watcher is gone reaches no one.
    const auto callback = streams_->streams.back()->callback;
    watcher.reset();
    callback({{200, "/w/late", 0x100}});
    EXPECT_EQ(batches_.count(), 1u);
}

// A real stream over a temporary folder. Batches reach the watcher on the main
// queue, which the test drains.
class FileWatcherOnDisk : public testing::Test {
  protected:
    std::shared_ptr<FileWatcher> watch(double latency, bool fileEvents = true,
                                       std::uint64_t sinceWhen = FileEventStream::kSinceNow) {
        auto watcher = FileWatcher::make(URL::fileURL(root_), sinceWhen, latency, fileEvents, batches_.handler());
        // Started before it is returned, so whatever a test changes after calling watch falls
        // within the watched time.
        watcher->start();
        return watcher;
    }

    // Creates an empty file: one inotify event, so one event in one batch.
    static void touch(const fs::path& path) { std::ofstream{path}; }

    bool receive(std::size_t count) {
        // Gives false if the batches have not come within 20 seconds. More than count is accepted,
        // as one change may be split over several batches.
        return drainMainQueueUntil([&] { return batches_.count() >= count; }, std::chrono::seconds(20));
    }

    test::TemporaryDirectory folder_;
    // Links in the temporary path are resolved first, so that reported paths can be compared as
    // plain strings. This is built from folder_, which must stay declared above it.
    const fs::path root_ = fs::weakly_canonical(folder_.path());
    Batches batches_;
};

TEST_F(FileWatcherOnDisk, ReportsACreatedFileOnce) {
    auto watcher = watch(0.5);
    // Creating and writing, within the latency, make one event with both changes.
    test::writeFile(root_ / "note.txt", "hello");
    ASSERT_TRUE(receive(1));
    const auto batch = batches_.all()[0];
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].eventPath, (root_ / "note.txt").string());
    EXPECT_TRUE(batch[0].change.contains(FileWatcherChange::created | FileWatcherChange::isFile));
    EXPECT_FALSE(batch[0].change.contains(FileWatcherChange::isDirectory));
    // The last identifier is that of the last batch (a loaded machine may split the write off).
    EXPECT_TRUE(drainMainQueueUntil([&] {
        const auto all = batches_.all();
        return watcher->lastEventId() == all.back().back().eventId;
    }));
}

TEST_F(FileWatcherOnDisk, GathersChangesWithinTheLatencyIntoOneBatch) {
    // Two seconds leave ample time for creating three files, so that they all fall into the first
    // batch.
    auto watcher = watch(2.0);
    for (auto name : {"one", "two", "three"})
        touch(root_ / name);
    ASSERT_TRUE(receive(1));
    const auto batch = batches_.all()[0];
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].filename(), "one");
    EXPECT_EQ(batch[1].filename(), "two");
    EXPECT_EQ(batch[2].filename(), "three");
    // Identifiers rise within a batch in the order of the changes, which makes the last one the
    // point to resume from.
    EXPECT_LT(batch[0].eventId, batch[1].eventId);
    EXPECT_LT(batch[1].eventId, batch[2].eventId);
    EXPECT_TRUE(drainMainQueueUntil([&] { return watcher->lastEventId() == batch[2].eventId; }));
}

TEST_F(FileWatcherOnDisk, FollowsNewFoldersButNotLinks) {
    test::TemporaryDirectory outside;
    // The link is made before watching begins, so its own creation is not among the reported
    // events.
    fs::create_symlink(outside.path(), root_ / "link");
    auto watcher = watch(0.05);
    fs::create_directory(root_ / "sub");
    // Waiting here keeps the folder and the file made in it in separate batches, which the wait
    // for two batches below relies on.
    ASSERT_TRUE(receive(1));
    // Something written through the link lands outside: nothing to report.
    test::writeFile(outside.path() / "elsewhere.txt", "x");
    touch(root_ / "sub" / "inner.txt");
    ASSERT_TRUE(receive(2));
    std::vector<std::string> paths;
    for (const auto& batch : batches_.all())
        for (const auto& event : batch)
            paths.push_back(event.eventPath);
    // The whole list is compared, so an event for elsewhere.txt, written before inner.txt, would
    // show up as an extra path.
    EXPECT_EQ(paths, (std::vector<std::string>{(root_ / "sub").string(), (root_ / "sub" / "inner.txt").string()}));
    EXPECT_TRUE(batches_.all()[0][0].change.contains(FileWatcherChange::isDirectory | FileWatcherChange::created));
}

TEST_F(FileWatcherOnDisk, FolderStreamsNameTheFolderThatChanged) {
    fs::create_directory(root_ / "docs");
    auto watcher = watch(0.05, false);
    touch(root_ / "docs" / "a.md");
    ASSERT_TRUE(receive(1));
    const auto batch = batches_.all()[0];
    ASSERT_EQ(batch.size(), 1u);
    // Creating docs/a.md is reported as docs, the folder that holds it, and the event carries no
    // flags to say what happened.
    EXPECT_EQ(batch[0].eventPath, (root_ / "docs").string());
    EXPECT_EQ(batch[0].change.rawValue, 0);
}

TEST_F(FileWatcherOnDisk, NamesThatAreNotUTF8ArriveRepaired) {
    auto watcher = watch(0.05);
    // The escape ends before the n, which is no hex digit, so the name holds the single byte 0xFF.
    // That byte is never valid in UTF-8 and arrives as U+FFFD.
    touch(root_ / "bad\xFFname");
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(batches_.all()[0][0].filename(), "bad\uFFFDname");
}

TEST_F(FileWatcherOnDisk, IdentifiersContinueAboveSinceWhenAndAcrossARestart) {
    // This is above 2^40, so an identifier cut to 32 bits would be smaller and fail the comparison
    // below.
    const std::uint64_t since = (std::uint64_t{1} << 40) + 12345;
    auto watcher = watch(0.05, true, since);
    touch(root_ / "first");
    ASSERT_TRUE(receive(1));
    const auto firstId = batches_.all()[0][0].eventId;
    EXPECT_GT(firstId, since);
    // The handler may have the batch before lastEventId is updated. The restart resumes from that
    // identifier, so the test waits for it before stopping.
    ASSERT_TRUE(drainMainQueueUntil([&] { return watcher->lastEventId() == firstId; }));

    watcher->stop();
    test::writeFile(root_ / "unheard", "x"); // nothing watches: no history to replay
    watcher->start();
    touch(root_ / "second");
    ASSERT_TRUE(receive(2));
    const auto second = batches_.all()[1];
    // The second batch holds just this file: what was written while the watcher was stopped is not
    // delivered after the restart.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].filename(), "second");
    // Numbering goes on after a restart instead of beginning again, so identifiers from both runs
    // can be compared.
    EXPECT_GT(second[0].eventId, firstId);
}

} // namespace
} // namespace kolvane
