#include "Platform/CoreServices/InotifyFileEventStream.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>

namespace kolvane {

namespace {

// Large enough that a burst is read in few calls: the kernel's queue empties faster than it fills.
constexpr std::size_t kReadBufferBytes = 512 * 1024;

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

std::string joined(const std::string& folder, std::string_view name) {
    if (name.empty()) return folder;
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

InotifyFileEventStream::InotifyFileEventStream(Parameters parameters, DispatchQueue deliveryQueue, Callback callback)
    : parameters_(std::move(parameters)), queue_(std::move(deliveryQueue)), callback_(std::move(callback)) {}

InotifyFileEventStream::~InotifyFileEventStream() {
    stop();
}

bool InotifyFileEventStream::start() {
    std::lock_guard startGuard(startMutex_);
    if (reader_.joinable()) return true;
    FileDescriptor notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const int error = errno;
    FileDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!notify.isOpen() || !wake.isOpen()) {
        warn("Cannot watch files: " + std::system_category().message(notify.isOpen() ? errno : error));
        return false;
    }
    notify_ = std::move(notify);
    wake_ = std::move(wake);
    {
        std::lock_guard guard(mutex_);
        stopped_ = false;
    }
    continueAbove(parameters_.sinceWhen);
    roots_.clear();
    for (const auto& path : parameters_.paths)
        roots_.push_back({path, withoutTrailingSlashes(path)});
    for (std::size_t root = 0; root < roots_.size(); ++root)
        resolveRoot(root, Contents::known);
    if (!found_.empty()) gather(std::exchange(found_, {}));
    reader_ = std::thread([this] { read(); });
    return true;
}

void InotifyFileEventStream::stop() {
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
    roots_.clear();
    watches_.clear();
    folders_.clear();
    found_.clear();
    retryAt_.reset();
    retryDelay_ = {};
    notify_.reset();
    wake_.reset();
}

void InotifyFileEventStream::read() {
    std::vector<std::uint64_t> storage(kReadBufferBytes / sizeof(std::uint64_t)); // aligned for inotify_event
    auto* const buffer = reinterpret_cast<char*>(storage.data());
    std::vector<const inotify_event*> events;
    for (;;) {
        if (retryAt_ && Clock::now() >= *retryAt_) retry();
        if (!found_.empty()) gather(std::exchange(found_, {}));
        pollfd descriptors[2] = {{notify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(descriptors, 2, retryTimeout().value_or(-1));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (descriptors[1].revents != 0) return;
        if (ready == 0) continue;
        const auto length = ::read(notify_.get(), buffer, kReadBufferBytes);
        if (length <= 0) {
            if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        events.clear();
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back(event);
            at += sizeof(inotify_event) + event->len;
        }
        translate(events);
    }
}

void InotifyFileEventStream::translate(const std::vector<const inotify_event*>& events) {
    // A folder renamed inside the tree leaves one folder and arrives in another
    // within the same read, under one cookie; one that arrives nowhere has left.
    std::unordered_map<std::uint32_t, const inotify_event*> movedIn;
    for (const auto* event : events)
        if ((event->mask & (IN_MOVED_TO | IN_ISDIR)) == (IN_MOVED_TO | IN_ISDIR) && event->cookie != 0)
            movedIn.emplace(event->cookie, event);
    Carried carried;
    for (const auto* event : events) {
        if (event->mask & IN_Q_OVERFLOW) {
            overflowed();
            continue;
        }
        const int descriptor = event->wd;
        if (!watches_.contains(descriptor)) continue;
        if (event->mask & IN_IGNORED) {
            ignored(descriptor);
            continue;
        }
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder below a root is reported by its parent; only roots and their ways matter here.
            selfChanged(descriptor);
            continue;
        }
        const std::string_view name(event->name, ::strnlen(event->name, event->len));
        if ((event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) &&
            !watches_[descriptor].lookups.empty())
            nameChanged(descriptor, name);
        const auto watch = watches_.find(descriptor);
        if (watch == watches_.end()) continue;
        // Every root that holds the folder hears of the change under its own path (the batch keeps a path once,
        // should two roots' trees meet there). A copy: translating the change for one root may change where the
        // folder is noted.
        const auto places = watch->second.places;
        for (const auto& place : places)
            translateItem(*event, place.root, joined(place.path, name), movedIn, carried);
    }
}

void InotifyFileEventStream::translateItem(const inotify_event& event, std::size_t root, const std::string& path,
                                           const std::unordered_map<std::uint32_t, const inotify_event*>& movedIn,
                                           Carried& carried) {
    std::uint32_t flags = 0;
    if (event.mask & IN_CREATE) flags |= kItemCreated;
    if (event.mask & IN_DELETE) flags |= kItemRemoved;
    if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= kItemRenamed;
    if (event.mask & IN_MODIFY) flags |= kItemModified;
    if (event.mask & IN_ATTRIB) flags |= kItemInodeMetaMod;
    if (!(event.mask & IN_ISDIR)) {
        // The event says "not a folder"; only a new name can be a link, which only lstat tells.
        std::uint32_t kind = kItemIsFile;
        struct stat info {};
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            kind = kItemIsSymlink;
        reportItem(path, flags | kind);
        return;
    }
    flags |= kItemIsDir;
    if (event.mask & IN_MOVED_FROM) {
        // A folder that arrives in a folder of the same root's tree stays in that tree. One renamed before its
        // watch was added is not there yet: where it arrives, it is new.
        const auto arrival = movedIn.find(event.cookie);
        const auto target = arrival == movedIn.end() ? watches_.end() : watches_.find(arrival->second->wd);
        const auto* place = target == watches_.end() ? nullptr : target->second.placeIn(root);
        if (!place) {
            forgetTree(root, path);
        } else if (moveTree(
                       root, path,
                       joined(place->path, std::string_view(arrival->second->name,
                                                            ::strnlen(arrival->second->name, arrival->second->len))))) {
            carried.emplace_back(event.cookie, root);
        }
        reportItem(path, flags);
        return;
    }
    reportItem(path, flags);
    const bool arrivedFromInside =
        (event.mask & IN_MOVED_TO) &&
        std::find(carried.begin(), carried.end(), std::pair{event.cookie, root}) != carried.end();
    // What a new folder holds may have come before its watch: it is reported as created.
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !arrivedFromInside) watchTree(root, path, Contents::created);
}

void InotifyFileEventStream::reportItem(const std::string& path, std::uint32_t flags) {
    if (wantsFileEvents()) {
        found_.push_back({0, path, flags});
    } else {
        // Folder-level streams name the folder whose contents changed.
        found_.push_back({0, std::filesystem::path(path).parent_path().string(), 0});
    }
}

void InotifyFileEventStream::reportRoot(std::size_t root, std::uint32_t flags) {
    found_.push_back({0, roots_[root].given, flags});
}

void InotifyFileEventStream::warn(const std::string& message) const {
    if (parameters_.warning) parameters_.warning(message);
}

// Identifiers are given here, in the order the batch receives its events.
void InotifyFileEventStream::gather(std::vector<Event> events) {
    std::lock_guard guard(mutex_);
    if (stopped_) return;
    for (auto& event : events) {
        event.id = nextIdentifier();
        pending_.add(std::move(event));
    }
    if (flush_ || pending_.empty()) return;
    const auto latency = std::chrono::duration_cast<DispatchTimeInterval>(
        std::chrono::duration<double>(std::max(parameters_.latency, 0.0)));
    flush_ = queue_.asyncAfter(latency, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver();
    });
}

void InotifyFileEventStream::deliver() {
    std::vector<Event> batch;
    {
        std::lock_guard guard(mutex_);
        flush_.reset();
        if (stopped_) return;
        batch = pending_.take();
    }
    if (!batch.empty()) callback_(std::move(batch));
}

namespace {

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
