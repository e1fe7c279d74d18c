#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A stream of changes below a set of paths, delivered in batches and reported by
// path: a folder that moves keeps reporting under its new path while it stays
// below one, a path that is missing is watched once it exists, a path through
// symbolic links watches where they lead now, reported under the path, and paths
// that reach the same folder each report its changes under their own. Event
// identifiers come from a counter of this process and rise within a batch: there
// is no history of earlier changes to replay, so "since when" only makes the
// identifiers of a new stream continue above it.
class FileEventStream {
  public:
    // Creation flags.
    static constexpr std::uint32_t kUseCFTypes = 0x01;
    static constexpr std::uint32_t kFileEvents = 0x10;

    // Item flags of an event.
    static constexpr std::uint32_t kMustScanSubDirs = 0x01;
    static constexpr std::uint32_t kKernelDropped = 0x04;
    static constexpr std::uint32_t kRootChanged = 0x20;
    static constexpr std::uint32_t kItemCreated = 0x100;
    static constexpr std::uint32_t kItemRemoved = 0x200;
    static constexpr std::uint32_t kItemInodeMetaMod = 0x400;
    static constexpr std::uint32_t kItemRenamed = 0x800;
    static constexpr std::uint32_t kItemModified = 0x1000;
    static constexpr std::uint32_t kItemIsFile = 0x10000;
    static constexpr std::uint32_t kItemIsDir = 0x20000;
    static constexpr std::uint32_t kItemIsSymlink = 0x40000;

    // Identifiers of a stream that starts now, whatever came before.
    static constexpr std::uint64_t kSinceNow = UINT64_MAX;

    struct Event {
        std::uint64_t id;
        std::string path;
        std::uint32_t flags;

        bool operator==(const Event&) const = default;
    };
    // Called on the delivery queue, once per batch, never with an empty batch.
    using Callback = std::function<void(std::vector<Event>)>;

    struct Parameters {
        std::vector<std::string> paths;
        std::uint64_t sinceWhen = kSinceNow;
        double latency = 0; // seconds that a batch gathers events after its first
        std::uint32_t flags = kUseCFTypes;
        // Where the stream says what it cannot watch; called on any thread. May be empty.
        std::function<void(std::string_view)> warning;
    };

    // Makes the streams of FileWatcher; tests replace it to see what is asked.
    class Factory {
      public:
        virtual ~Factory() = default;
        virtual std::shared_ptr<FileEventStream> create(Parameters parameters, DispatchQueue deliveryQueue,
                                                        Callback callback) = 0;
    };
    // The inotify streams.
    static std::shared_ptr<Factory> inotifyFactory();

    virtual ~FileEventStream() = default;

    // False when the stream cannot run at all; it says why through the warning.
    virtual bool start() = 0;
    // Once it returns no further batch is delivered, unless one is already running.
    virtual void stop() = 0;
};

} // namespace kolvane
