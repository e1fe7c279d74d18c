/*
 * Turns the batches of a file event stream into FileWatcherEvent values and passes them to the
 * caller's handler off the main queue. start() creates a stream and keeps it only if it runs;
 * eventCallback() converts a batch, queues it for the handler and notes its last identifier, which
 * the next start() hands on as the point to resume from. mutex_ guards the change between started
 * and stopped, while the running flag and the last identifier are atomics that can be read without
 * it.
 */
#include "KolvaneKit/FileSystem/FileWatcher.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Text/Unicode.hpp"

KOLVANE_KIT_FILE_LOGGER()

namespace kolvane {

// The constructor is private, so std::make_shared cannot reach it. The watcher must still be owned
// by a shared_ptr, because start() relies on weak_from_this().
std::shared_ptr<FileWatcher> FileWatcher::make(std::vector<std::string> pathsToWatch, std::uint64_t sinceWhen,
                                               double latency, bool receiveFileEvents, ChangeHandler changeHandler,
                                               std::shared_ptr<FileEventStream::Factory> streams) {
    return std::shared_ptr<FileWatcher>(new FileWatcher(std::move(pathsToWatch), sinceWhen, latency, receiveFileEvents,
                                                        std::move(changeHandler), std::move(streams)));
}

std::shared_ptr<FileWatcher> FileWatcher::make(const URL& url, std::uint64_t sinceWhen, double latency,
                                               bool receiveFileEvents, ChangeHandler changeHandler,
                                               std::shared_ptr<FileEventStream::Factory> streams) {
    return make(std::vector<std::string>{url.path()}, sinceWhen, latency, receiveFileEvents, std::move(changeHandler),
                std::move(streams));
}

FileWatcher::FileWatcher(std::vector<std::string> pathsToWatch, std::uint64_t sinceWhen, double latency,
                         bool receiveFileEvents, ChangeHandler changeHandler,
                         std::shared_ptr<FileEventStream::Factory> streams)
    : changeHandler_(std::move(changeHandler)), pathsToWatch_(std::move(pathsToWatch)), latency_(latency),
      receiveFileEvents_(receiveFileEvents), streams_(std::move(streams)), lastEventId_(sinceWhen) {}

// Stops a stream that is still running, so it does not go on without its watcher. By now no strong
// reference is left, so a callback that arrives finds its weak pointer expired and returns.
FileWatcher::~FileWatcher() {
    stopStream();
}

void FileWatcher::start() {
    {
        std::lock_guard guard(mutex_);
        if (hasStarted_) return;
        FileEventStream::Parameters parameters;
        parameters.paths = pathsToWatch_;
        // The first start passes the caller's since-when, a later one the last identifier noted:
        // after a batch with events 7, 8 and 9 it passes 9.
        parameters.sinceWhen = lastEventId_.load();
        parameters.latency = latency_;
        parameters.flags = receiveFileEvents_ ? FileEventStream::kUseCFTypes | FileEventStream::kFileEvents
                                              : FileEventStream::kUseCFTypes;
        // What the stream cannot watch (a root, folders beyond the watch limit) is said, never silently dropped.
        parameters.warning = [](std::string_view message) { logger().warning(message); };
        // The stream reaches the watcher weakly: a watcher stops its stream before it goes.
        auto stream = streams_->create(std::move(parameters), DispatchQueue::main(),
                                       [weak = weak_from_this()](std::vector<FileEventStream::Event> events) {
                                           eventCallback(weak, std::move(events));
                                       });
        // A stream that cannot run leaves the watcher stopped, so that hasStarted() tells the truth.
        if (!stream->start()) return;
        // Both members change under the lock, so stopStream() finds the flag and the stream in
        // step.
        streamRef_ = std::move(stream);
        hasStarted_ = true;
    }
    logger().debug("FileWatcher started");
}

void FileWatcher::stop() {
    if (!hasStarted_) return;
    stopStream();
}

void FileWatcher::stopStream() {
    std::shared_ptr<FileEventStream> stream;
    {
        std::lock_guard guard(mutex_);
        if (!hasStarted_ || !streamRef_) return;
        // Moving the stream out under the lock means that of two concurrent callers one stops it
        // and the other returns above. The stream's own stop() then runs with the mutex free.
        stream = std::move(streamRef_);
        hasStarted_ = false;
    }
    stream->stop();
    logger().debug("FileWatcher stopped");
}

void FileWatcher::eventCallback(const std::weak_ptr<FileWatcher>& weak, std::vector<FileEventStream::Event> events) {
    auto self = weak.lock();
    if (!self || events.empty()) return;
    std::vector<FileWatcherEvent> batch;
    batch.reserve(events.size());
    for (auto& event : events)
        // File names are bytes; the kit's texts are UTF-8.
        batch.push_back({event.id, Unicode::repairedUTF8(event.path), FileWatcherChange::fromEventFlags(event.flags)});
    // Taken before the batch is moved into the block below. The early return for an empty batch
    // keeps back() valid.
    const auto last = batch.back().eventId;
    // The block holds the handler, so a batch on its way still arrives after the watcher is gone.
    DispatchQueue::global(QoS::utility).async([handler = self->changeHandler_, batch = std::move(batch)]() mutable {
        if (handler) handler(std::move(batch));
    });
    self->lastEventId_ = last;
}

} // namespace kolvane
