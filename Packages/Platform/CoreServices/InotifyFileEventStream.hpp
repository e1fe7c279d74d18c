#pragma once
#include "Platform/CoreServices/FileEventBatch.hpp"
#include "Platform/CoreServices/FileEventStream.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct inotify_event;

namespace kolvane {

// Watches every folder below the given paths with one inotify descriptor and
// reports by path. A thread of the stream's own reads the descriptor; events
// gather in a batch that the delivery queue hands on `latency` seconds after its
// first event.
//
// inotify watches folders, not paths, so the stream keeps each watch's current
// path in every root's tree that holds the folder: a folder renamed inside a
// tree carries its watches (and those below it) to its new path there, and one
// that leaves the tree loses them. Roots that reach one folder (a link and its
// target, a link to a folder inside another root) share its watch, and each
// reports its changes under its own path; a root's tree is its own, so a change
// in one root's tree never moves or drops another root's. Each root's way is
// followed name by name, symbolic links included, and watched: when a folder on
// the way moves or a link on it changes, the root leads elsewhere, and its tree
// is watched anew there, still reported under the root's own path; a way that
// changes but still leads to the same folder keeps its tree. A root that is
// missing is waited for through its nearest existing folder. When changes are
// lost (the kernel's queue overflowed, or the watch limit was reached) the tree
// is walked again and the receiver is told to look at the root again.
class InotifyFileEventStream final : public FileEventStream,
                                     public std::enable_shared_from_this<InotifyFileEventStream> {
  public:
    InotifyFileEventStream(Parameters parameters, DispatchQueue deliveryQueue, Callback callback);
    ~InotifyFileEventStream() override;

    bool start() override;
    void stop() override;

  private:
    using Clock = std::chrono::steady_clock;

    struct Place {
        std::size_t root; // a root whose tree holds the folder
        std::string path; // the folder's current path there
    };
    struct Watch {
        std::vector<Place> places;         // one per root whose tree holds the folder; none while it only serves ways
        std::vector<std::size_t> lookups;  // roots whose way looks up a link, or a missing name, in this folder
        std::vector<std::size_t> guarding; // roots whose way leads through this folder

        bool unused() const { return places.empty() && lookups.empty() && guarding.empty(); }
        Place* placeIn(std::size_t root) {
            const auto place =
                std::find_if(places.begin(), places.end(), [&](const Place& place) { return place.root == root; });
            return place == places.end() ? nullptr : &*place;
        }
    };
    struct Lookup {
        int descriptor;   // the folder's watch
        std::string name; // a link, or the missing name that the root waits for
    };
    struct Root {
        std::string given;           // as the caller wrote it: events about the root itself carry it
        std::string path;            // without trailing slashes
        std::string target;          // the folder that the path leads to, links followed, while it is watched
        int descriptor = -1;         // the root folder's own watch while it is watched
        std::vector<Lookup> lookups; // names on the way whose change makes the way lead elsewhere
        std::vector<int> guards;     // folders on the way, which must not move
        bool waiting = false;        // a name on the way is missing, or no folder: its lookup says when that changes
        bool incomplete = false;     // a folder below could not be watched
        bool failed = false;         // the root itself could not be watched
    };
    // Where a root's way leads: its folder, or the errno of why it leads nowhere.
    struct Way {
        std::string target;
        int error = 0;
        std::string missing;              // the first name on the way that is missing
        bool throughLink = false;         // whether a link was followed on the way to the end
        std::vector<std::string> folders; // those passed on the way, in order
    };
    // Whether a folder that appears is new to the receiver: its contents may predate its watch.
    enum class Contents { known, created };

    // Reader thread (and start(), before it runs).
    void read();
    void translate(const std::vector<const inotify_event*>& events);
    // Cookies of folders renamed within a root's tree, and that root: their watches moved with them.
    using Carried = std::vector<std::pair<std::uint32_t, std::size_t>>;
    void translateItem(const inotify_event& event, std::size_t root, const std::string& path,
                       const std::unordered_map<std::uint32_t, const inotify_event*>& movedIn, Carried& carried);

    // InotifyFileEventStream+Watches.cpp
    int addWatch(const std::string& path, std::uint32_t mask);
    bool watchFolder(std::size_t root, const std::string& path, int descriptor);
    void watchTree(std::size_t root, const std::string& folder, Contents contents);
    void walk(std::size_t root, const std::string& top, Contents contents, std::unordered_set<int>* seen);
    void rescan(std::size_t root, std::uint32_t flags);
    void removePlace(std::size_t root, int descriptor);
    void forget(std::size_t root, int descriptor);
    std::vector<std::pair<std::string, int>> treeAt(std::size_t root, const std::string& folder) const;
    void forgetTree(std::size_t root, const std::string& folder);
    bool moveTree(std::size_t root, const std::string& from, const std::string& to);
    void resolveRoot(std::size_t root, Contents contents);
    std::vector<std::string> watchRoot(std::size_t root, Contents contents);
    std::optional<bool> leadsToWatch(std::size_t root);
    bool keepsItsFolder(std::size_t root);
    Way followWay(std::size_t root);
    Way walkWay(std::size_t root);
    bool lookUp(std::size_t root, const std::string& folder, const std::string& name);
    void guard(std::size_t root, const std::string& folder);
    void release(std::vector<std::size_t> Watch::*claims, std::size_t root, int descriptor);
    void rootGone(std::size_t root);
    void forgetRoot(std::size_t root);
    void wayChanged(const std::vector<std::size_t>& roots);
    void selfChanged(int descriptor);
    void ignored(int descriptor);
    void nameChanged(int descriptor, std::string_view name);
    void overflowed();
    void cannotWatchRoot(std::size_t root, int error, const std::string& missing = {});
    void cannotWatchFolderBelow(std::size_t root);
    void scheduleRetry();
    void retry();
    std::optional<int> retryTimeout() const;

    // Adds to the events of the current read.
    void reportItem(const std::string& path, std::uint32_t flags);
    void reportRoot(std::size_t root, std::uint32_t flags);
    void warn(const std::string& message) const;

    // Any thread.
    void gather(std::vector<Event> events);
    void deliver();

    bool wantsFileEvents() const { return (parameters_.flags & kFileEvents) != 0; }

    const Parameters parameters_;
    const DispatchQueue queue_;
    const Callback callback_;

    std::mutex startMutex_; // serialises start() and stop()
    FileDescriptor notify_; // set by start(), read by the reader thread
    FileDescriptor wake_;
    std::thread reader_;

    // The reader thread's, once started.
    std::vector<Root> roots_;
    std::unordered_map<int, Watch> watches_;
    // Tree folders by root and current path: a folder's subtree in a root's tree is one range.
    std::map<std::pair<std::size_t, std::string>, int> folders_;
    std::vector<Event> found_; // the events of the current read, before they are gathered
    std::optional<Clock::time_point> retryAt_;
    Clock::duration retryDelay_{};
    bool walkFailed_ = false; // whether the current walk met a folder it could not watch

    std::mutex mutex_;
    // Guarded by mutex_: the batch being gathered, its scheduled delivery, and whether the stream stopped.
    FileEventBatch pending_;
    std::shared_ptr<DispatchWorkItem> flush_;
    bool stopped_ = false;
};

} // namespace kolvane
