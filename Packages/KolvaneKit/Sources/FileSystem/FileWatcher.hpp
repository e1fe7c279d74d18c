#pragma once
#include "KolvaneKit/FileSystem/FileWatcherEvent.hpp"
#include "Platform/CoreServices/FileEventStream.hpp"
#include "Platform/Foundation/URL.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane {

// Watches folders (and everything below them) and hands each batch of changes to
// the change handler on the global utility queue. The stream delivers its
// batches on the main queue, where the watcher notes the last identifier; a
// watcher started again resumes from there. Identifiers come from this process
// only: nothing that happened while no watcher ran is replayed.
class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
  public:
    using ChangeHandler = std::function<void(std::vector<FileWatcherEvent>)>;

    static std::shared_ptr<FileWatcher>
    make(std::vector<std::string> pathsToWatch, std::uint64_t sinceWhen, double latency, bool receiveFileEvents,
         ChangeHandler changeHandler,
         std::shared_ptr<FileEventStream::Factory> streams = FileEventStream::inotifyFactory());
    // Watches the URL's path alone.
    static std::shared_ptr<FileWatcher>
    make(const URL& url, std::uint64_t sinceWhen, double latency, bool receiveFileEvents, ChangeHandler changeHandler,
         std::shared_ptr<FileEventStream::Factory> streams = FileEventStream::inotifyFactory());

    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Starting a started watcher, or stopping a stopped one, does nothing. A watcher
    // that cannot watch at all (no inotify instance left) logs why and stays stopped.
    void start();
    void stop();

    const std::vector<std::string>& pathsToWatch() const { return pathsToWatch_; }
    double latency() const { return latency_; }
    bool receiveFileEvents() const { return receiveFileEvents_; }
    bool hasStarted() const { return hasStarted_.load(); }
    // The identifier of the last event delivered (at first, since-when); readable from any thread.
    std::uint64_t lastEventId() const { return lastEventId_.load(); }

  private:
    FileWatcher(std::vector<std::string> pathsToWatch, std::uint64_t sinceWhen, double latency, bool receiveFileEvents,
                ChangeHandler changeHandler, std::shared_ptr<FileEventStream::Factory> streams);

    static void eventCallback(const std::weak_ptr<FileWatcher>& watcher, std::vector<FileEventStream::Event> events);
    void stopStream();

    const ChangeHandler changeHandler_;
    const std::vector<std::string> pathsToWatch_;
    const double latency_;
    const bool receiveFileEvents_;
    const std::shared_ptr<FileEventStream::Factory> streams_;

    std::atomic<bool> hasStarted_{false};
    std::atomic<std::uint64_t> lastEventId_;
    std::mutex mutex_;
    std::shared_ptr<FileEventStream> streamRef_; // guarded by mutex_
};

} // namespace kolvane
