#include "Platform/CoreServices/FileEventStream.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>

namespace kolvane {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The last identifier handed out in this process.
std::atomic<std::uint64_t> lastIdentifier{0};

std::uint64_t nextIdentifier() {
    return lastIdentifier.fetch_add(1) + 1;
}

// A stream that starts after an identifier continues above it.
void continueAbove(std::uint64_t sinceWhen) {
    if (sinceWhen == FileEventStream::kSinceNow) return;
    auto current = lastIdentifier.load();
    while (current < sinceWhen && !lastIdentifier.compare_exchange_weak(current, sinceWhen)) {
    }
}

std::uint32_t itemKind(const std::string& path, bool isDirectory) {
    if (isDirectory) return FileEventStream::kItemIsDir;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return FileEventStream::kItemIsSymlink;
    return FileEventStream::kItemIsFile;
}

std::string joined(const std::string& folder, std::string_view name) {
    if (name.empty()) return folder;
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// Watches every folder below the given paths with one inotify descriptor. A
// thread of the stream's own reads the descriptor; events gather in a batch that
// the delivery queue hands on `latency` seconds after its first event.
class InotifyFileEventStream final : public FileEventStream,
                                     public std::enable_shared_from_this<InotifyFileEventStream> {
  public:
    InotifyFileEventStream(Parameters parameters, DispatchQueue deliveryQueue, Callback callback)
        : parameters_(std::move(parameters)), queue_(std::move(deliveryQueue)), callback_(std::move(callback)) {}

    ~InotifyFileEventStream() override { stop(); }

    bool start() override {
        std::lock_guard startGuard(startMutex_);
        if (reader_.joinable()) return true;
        FileDescriptor notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        FileDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!notify.isOpen() || !wake.isOpen()) return false;
        notify_ = std::move(notify);
        wake_ = std::move(wake);
        {
            std::lock_guard guard(mutex_);
            stopped_ = false;
        }
        continueAbove(parameters_.sinceWhen);
        for (const auto& root : parameters_.paths)
            watchTree(root, nullptr);
        reader_ = std::thread([this] { read(); });
        return true;
    }

    void stop() override {
        std::lock_guard startGuard(startMutex_);
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
            pending_.clear();
            if (flush_) flush_->cancel();
            flush_.reset();
        }
        if (!reader_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
        folders_.clear();
        notify_.reset();
        wake_.reset();
    }

  private:
    bool wantsFileEvents() const { return (parameters_.flags & kFileEvents) != 0; }

    bool isRoot(const std::string& path) const {
        return std::find(parameters_.paths.begin(), parameters_.paths.end(), path) != parameters_.paths.end();
    }

    // Watches the folder and every folder below it, without following links. When
    // `found` is given, everything already inside is reported as created: it may
    // have appeared before the watch did.
    void watchTree(const std::string& folder, std::vector<Event>* found) {
        if (!addWatch(folder)) return;
        std::error_code error;
        auto options = std::filesystem::directory_options::skip_permission_denied;
        for (std::filesystem::recursive_directory_iterator it(folder, options, error), end; !error && it != end;
             it.increment(error)) {
            const auto path = it->path().string();
            const bool isDirectory = it->is_directory(error) && !it->is_symlink(error);
            error.clear();
            if (isDirectory && !addWatch(path)) it.disable_recursion_pending();
            if (found) found->push_back({nextIdentifier(), path, kItemCreated | itemKind(path, isDirectory)});
        }
    }

    bool addWatch(const std::string& folder) {
        const int descriptor = ::inotify_add_watch(notify_.get(), folder.c_str(), kWatchMask);
        if (descriptor < 0) return false;
        folders_[descriptor] = folder;
        return true;
    }

    void read() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd descriptors[2] = {{notify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (descriptors[1].revents != 0) return;
            const auto length = ::read(notify_.get(), buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            std::vector<Event> events;
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                translate(*event, std::string_view(event->name, ::strnlen(event->name, event->len)), events);
                at += sizeof(inotify_event) + event->len;
            }
            if (!events.empty()) gather(std::move(events));
        }
    }

    void translate(const inotify_event& event, std::string_view name, std::vector<Event>& events) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Changes were lost: the receiver has to look at everything again.
            for (const auto& root : parameters_.paths)
                events.push_back({nextIdentifier(), root, kMustScanSubDirs | kKernelDropped});
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;
        if (event.mask & IN_IGNORED) {
            folders_.erase(folder);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder below a root is reported by its parent; only a root's own fate is news.
            if (isRoot(folder->second)) events.push_back({nextIdentifier(), folder->second, kRootChanged});
            return;
        }
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;
        const auto path = joined(folder->second, name);
        std::uint32_t flags = 0;
        if (event.mask & IN_CREATE) flags |= kItemCreated;
        if (event.mask & IN_DELETE) flags |= kItemRemoved;
        if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= kItemRenamed;
        if (event.mask & IN_MODIFY) flags |= kItemModified;
        if (event.mask & IN_ATTRIB) flags |= kItemInodeMetaMod;
        const auto parent = folder->second;
        std::vector<Event> inside;
        if (isDirectory && (event.mask & (IN_CREATE | IN_MOVED_TO))) watchTree(path, &inside);
        if (wantsFileEvents()) {
            events.push_back({nextIdentifier(), path, flags | itemKind(path, isDirectory)});
            events.insert(events.end(), std::make_move_iterator(inside.begin()), std::make_move_iterator(inside.end()));
        } else {
            // Folder-level streams name the folder whose contents changed.
            events.push_back({nextIdentifier(), parent, 0});
            for (const auto& item : inside)
                events.push_back({item.id, std::filesystem::path(item.path).parent_path().string(), 0});
        }
    }

    // Adds to the batch; a path already in it moves to the end with both changes.
    void gather(std::vector<Event> events) {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        for (auto& event : events) {
            auto same = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Event& earlier) { return earlier.path == event.path; });
            if (same != pending_.end()) {
                event.flags |= same->flags;
                pending_.erase(same);
            }
            pending_.push_back(std::move(event));
        }
        if (flush_) return;
        const auto latency = std::chrono::duration_cast<DispatchTimeInterval>(
            std::chrono::duration<double>(std::max(parameters_.latency, 0.0)));
        flush_ = queue_.asyncAfter(latency, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deliver();
        });
    }

    void deliver() {
        std::vector<Event> batch;
        {
            std::lock_guard guard(mutex_);
            flush_.reset();
            if (stopped_) return;
            batch.swap(pending_);
        }
        if (!batch.empty()) callback_(std::move(batch));
    }

    const Parameters parameters_;
    const DispatchQueue queue_;
    const Callback callback_;

    std::mutex startMutex_; // serialises start() and stop()
    FileDescriptor notify_; // set by start(), read by the reader thread
    FileDescriptor wake_;
    std::thread reader_;
    std::unordered_map<int, std::string> folders_; // the reader thread's, once started

    std::mutex mutex_;
    // Guarded by mutex_: the batch being gathered, its scheduled delivery, and whether the stream stopped.
    std::vector<Event> pending_;
    std::shared_ptr<DispatchWorkItem> flush_;
    bool stopped_ = false;
};

class InotifyFactory final : public FileEventStream::Factory {
  public:
    std::shared_ptr<FileEventStream> create(FileEventStream::Parameters parameters, DispatchQueue deliveryQueue,
                                            FileEventStream::Callback callback) override {
        return std::make_shared<InotifyFileEventStream>(std::move(parameters), std::move(deliveryQueue),
                                                        std::move(callback));
    }
};

} // namespace

std::shared_ptr<FileEventStream::Factory> FileEventStream::inotifyFactory() {
    static const auto factory = std::make_shared<InotifyFactory>();
    return factory;
}

} // namespace kolvane
