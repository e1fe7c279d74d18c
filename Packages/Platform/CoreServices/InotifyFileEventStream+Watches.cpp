#include "Platform/CoreServices/InotifyFileEventStream.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>

namespace kolvane {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A root that is a link to a folder is followed; links below it are not.
constexpr std::uint32_t kRootMask = kFolderMask;
constexpr std::uint32_t kSubfolderMask = kFolderMask | IN_DONT_FOLLOW;
// An ancestor awaited for a missing root: only arrivals and its own fate. Added to
// what the folder is already watched for, should it be in a tree as well.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// An ancestor of a watched root: when it moves or goes, the root's path leads elsewhere.
// A link on the way is watched itself, not followed.
constexpr std::uint32_t kGuardMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_MASK_ADD;

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);

std::string parentOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    if (parent.empty()) return path == "." ? path : ".";
    return parent;
}

bool isBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string reason(int error) {
    if (error == ENOSPC) return "the limit of inotify watches is reached";
    return std::system_category().message(error);
}

} // namespace

int InotifyFileEventStream::addWatch(const std::string& path, std::uint32_t mask) {
    return ::inotify_add_watch(notify_.get(), path.c_str(), mask);
}

// Notes a tree folder's watch under its path; false when it was watched there already.
bool InotifyFileEventStream::watchFolder(const std::string& path, int descriptor) {
    auto& watch = watches_[descriptor];
    if (watch.path == path) return false;
    if (!watch.path.empty()) {
        const auto earlier = folders_.find(watch.path);
        if (earlier != folders_.end() && earlier->second == descriptor) folders_.erase(earlier);
    }
    // Another watch noted here belongs to a folder that is gone from this path.
    const auto stale = folders_.find(path);
    if (stale != folders_.end() && stale->second != descriptor) forget(stale->second);
    folders_[path] = descriptor;
    watches_[descriptor].path = path;
    return true;
}

void InotifyFileEventStream::watchTree(const std::string& folder, Contents contents) {
    const int descriptor = addWatch(folder, kSubfolderMask);
    if (descriptor < 0) {
        // A folder gone again is reported by its parent; one refused for the limit is walked again later.
        if (errno == ENOSPC) cannotWatchFolderBelow(folder);
        return;
    }
    watchFolder(folder, descriptor);
    walk(folder, contents, nullptr);
}

// Watches every folder below `top`. With `seen`, the walk repairs a tree whose
// events were lost: it notes every watch it meets there and reports what it finds
// in folders that were not watched before.
void InotifyFileEventStream::walk(const std::string& top, Contents contents, std::unordered_set<int>* seen) {
    std::vector<std::pair<std::string, bool>> folders{{top, contents == Contents::created}};
    while (!folders.empty()) {
        auto [folder, isNew] = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto path = it->path().string();
            std::error_code typeError;
            const auto type = it->symlink_status(typeError).type(); // from the listing where it can
            bool reportIt = isNew;
            if (type == std::filesystem::file_type::directory) {
                const int descriptor = addWatch(path, kSubfolderMask);
                if (descriptor >= 0) {
                    const bool added = watchFolder(path, descriptor);
                    if (seen) seen->insert(descriptor);
                    reportIt = isNew || (seen && added);
                    folders.emplace_back(path, reportIt);
                } else if (errno == ENOSPC) {
                    cannotWatchFolderBelow(path);
                }
            }
            if (!reportIt) continue;
            const std::uint32_t kind = type == std::filesystem::file_type::directory ? kItemIsDir
                                       : type == std::filesystem::file_type::symlink ? kItemIsSymlink
                                                                                     : kItemIsFile;
            reportItem(path, kItemCreated | kind);
        }
    }
}

void InotifyFileEventStream::rescan(std::size_t index, std::uint32_t flags) {
    auto& root = roots_[index];
    const int descriptor = addWatch(root.path, kRootMask);
    if (descriptor < 0) {
        if (errno == ENOSPC) {
            cannotWatchFolderBelow(root.path);
            reportRoot(index, flags);
        } else {
            rootGone(index);
        }
        return;
    }
    watchFolder(root.path, descriptor);
    root.descriptor = descriptor;
    std::unordered_set<int> seen{descriptor};
    walkFailed_ = false;
    walk(root.path, Contents::known, &seen);
    if (!walkFailed_ && root.incomplete) {
        root.incomplete = false;
        warn("Watching every folder below " + root.given + " again");
    }
    // Watches still noted below the root that the walk did not meet belong to folders that left.
    std::vector<int> departed;
    for (auto it = folders_.upper_bound(root.path); it != folders_.end() && isBelow(it->first, root.path); ++it)
        if (!seen.contains(it->second)) departed.push_back(it->second);
    for (const int gone : departed)
        forget(gone);
    reportRoot(index, flags);
}

void InotifyFileEventStream::forget(int descriptor) {
    const auto watch = watches_.find(descriptor);
    if (watch == watches_.end()) return;
    const auto folder = folders_.find(watch->second.path);
    if (folder != folders_.end() && folder->second == descriptor) folders_.erase(folder);
    watch->second.path.clear();
    for (auto& root : roots_)
        if (root.descriptor == descriptor) root.descriptor = -1;
    if (!watch->second.unused()) return; // still an ancestor of a root
    ::inotify_rm_watch(notify_.get(), descriptor);
    watches_.erase(watch);
}

// The folder and everything below it, by path: the range of `folders_` that they occupy.
std::vector<std::pair<std::string, int>> InotifyFileEventStream::treeAt(const std::string& folder) const {
    std::vector<std::pair<std::string, int>> tree;
    if (const auto self = folders_.find(folder); self != folders_.end()) tree.emplace_back(*self);
    const auto prefix = folder == "/" ? folder : folder + "/";
    for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix); ++it)
        tree.emplace_back(*it);
    return tree;
}

void InotifyFileEventStream::forgetTree(const std::string& folder) {
    for (const auto& [path, descriptor] : treeAt(folder))
        forget(descriptor);
}

void InotifyFileEventStream::moveTree(const std::string& from, const std::string& to) {
    const auto tree = treeAt(from);
    for (const auto& [path, descriptor] : tree)
        folders_.erase(path);
    for (const auto& [path, descriptor] : tree) {
        watches_[descriptor].path.clear();
        watchFolder(to + path.substr(from.size()), descriptor);
    }
}

void InotifyFileEventStream::resolveRoot(std::size_t index, Contents contents) {
    stopWaiting(index);
    unguardRoot(index);
    auto& root = roots_[index];
    const int descriptor = addWatch(root.path, kRootMask);
    if (descriptor >= 0) {
        watchFolder(root.path, descriptor);
        root.descriptor = descriptor;
        if (contents == Contents::created) reportRoot(index, kRootChanged);
        if (std::exchange(root.failed, false)) {
            warn("Watching " + root.given + " again");
            reportRoot(index, kMustScanSubDirs);
        }
        walk(root.path, contents, nullptr);
        guardRoot(index);
        return;
    }
    const int error = errno;
    struct stat info {};
    const bool missing = error == ENOENT || (error == ENOTDIR && ::stat(root.path.c_str(), &info) != 0);
    if (!missing) cannotWatchRoot(index, error);
    // A missing root, or one that is no folder, may become one: its nearest existing folder says when.
    if (missing || error == ENOTDIR) waitForRoot(index);
}

void InotifyFileEventStream::cannotWatchRoot(std::size_t index, int error) {
    auto& root = roots_[index];
    if (!root.failed) {
        root.failed = true;
        warn("Cannot watch " + root.given + ": " + reason(error));
        reportRoot(index, kMustScanSubDirs);
    }
    if (error != ENOTDIR) scheduleRetry();
}

void InotifyFileEventStream::cannotWatchFolderBelow(const std::string& folder) {
    walkFailed_ = true;
    const auto index = rootOf(folder);
    if (!index) return;
    auto& root = roots_[*index];
    if (!root.incomplete) {
        root.incomplete = true;
        warn("Cannot watch every folder below " + root.given + ": " + reason(ENOSPC));
        reportRoot(*index, kMustScanSubDirs);
    }
    scheduleRetry();
}

void InotifyFileEventStream::waitForRoot(std::size_t index) {
    auto& root = roots_[index];
    for (auto folder = parentOf(root.path);; folder = parentOf(folder)) {
        const int descriptor = addWatch(folder, kAncestorMask);
        if (descriptor >= 0) {
            watches_[descriptor].waiting.push_back(index);
            root.waitingOn = descriptor;
            root.waitingIn = folder;
            // The next folder towards the root may have been made after the root
            // was found missing and before this watch began: no event will say so.
            auto step = root.path;
            while (parentOf(step) != folder && parentOf(step) != step)
                step = parentOf(step);
            struct stat info {};
            if (::stat(step.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) resolveRoot(index, Contents::created);
            return;
        }
        if (errno != ENOENT && errno != ENOTDIR) return cannotWatchRoot(index, errno);
        if (parentOf(folder) == folder) return cannotWatchRoot(index, errno);
    }
}

void InotifyFileEventStream::stopWaiting(std::size_t index) {
    auto& root = roots_[index];
    const auto watch = watches_.find(std::exchange(root.waitingOn, -1));
    root.waitingIn.clear();
    if (watch == watches_.end()) return;
    std::erase(watch->second.waiting, index);
    if (watch->second.unused()) {
        ::inotify_rm_watch(notify_.get(), watch->first);
        watches_.erase(watch);
    }
}

// Best effort: an ancestor that cannot be watched (the watch limit) leaves the rest unguarded.
void InotifyFileEventStream::guardRoot(std::size_t index) {
    auto& root = roots_[index];
    for (auto folder = parentOf(root.path); folder != "/" && folder != "."; folder = parentOf(folder)) {
        const int descriptor = addWatch(folder, kGuardMask);
        if (descriptor < 0) return;
        watches_[descriptor].guarding.push_back(index);
        root.guards.push_back(descriptor);
    }
}

void InotifyFileEventStream::unguardRoot(std::size_t index) {
    for (const int descriptor : std::exchange(roots_[index].guards, {})) {
        const auto watch = watches_.find(descriptor);
        if (watch == watches_.end()) continue;
        std::erase(watch->second.guarding, index);
        if (watch->second.unused()) {
            ::inotify_rm_watch(notify_.get(), descriptor);
            watches_.erase(watch);
        }
    }
}

// The root was removed or moved away: what was below it is no longer below the path.
void InotifyFileEventStream::rootGone(std::size_t index) {
    auto& root = roots_[index];
    forgetTree(root.path);
    root.descriptor = -1;
    root.incomplete = false;
    reportRoot(index, kRootChanged);
    resolveRoot(index, Contents::created);
}

void InotifyFileEventStream::selfChanged(int descriptor) {
    std::vector<std::size_t> gone;
    for (std::size_t index = 0; index < roots_.size(); ++index)
        if (roots_[index].descriptor == descriptor) gone.push_back(index);
    // A root's ancestor that moves or goes takes the root away from its path.
    for (const auto index : watches_[descriptor].guarding)
        if (std::find(gone.begin(), gone.end(), index) == gone.end()) gone.push_back(index);
    const auto awaiting = watches_[descriptor].waiting;
    for (const auto index : gone)
        rootGone(index);
    // An awaited ancestor that moves or goes no longer leads to the root.
    for (const auto index : awaiting)
        resolveRoot(index, Contents::created);
}

void InotifyFileEventStream::ignored(int descriptor) {
    // The kernel ended the watch: the folder is gone, or its events were lost with it.
    const auto awaiting = watches_[descriptor].waiting;
    watches_[descriptor].waiting.clear();
    std::vector<std::size_t> gone;
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        const bool guarded = std::erase(roots_[index].guards, descriptor) > 0;
        if (roots_[index].descriptor == descriptor || guarded) gone.push_back(index);
        if (roots_[index].waitingOn == descriptor) roots_[index].waitingOn = -1;
    }
    const auto folder = folders_.find(watches_[descriptor].path);
    if (folder != folders_.end() && folder->second == descriptor) folders_.erase(folder);
    watches_.erase(descriptor);
    for (const auto index : gone)
        rootGone(index);
    for (const auto index : awaiting)
        resolveRoot(index, Contents::created);
}

// Something arrived in an awaited ancestor: when it is the next step towards a root, try that root again.
void InotifyFileEventStream::appeared(int descriptor, std::string_view name) {
    const auto awaiting = watches_[descriptor].waiting;
    for (const auto index : awaiting) {
        const auto& root = roots_[index];
        std::string_view rest = root.path;
        if (root.waitingIn != ".") {
            if (!isBelow(root.path, root.waitingIn)) continue;
            rest.remove_prefix(root.waitingIn == "/" ? 1 : root.waitingIn.size() + 1);
        }
        if (rest.substr(0, rest.find('/')) == name) resolveRoot(index, Contents::created);
    }
}

void InotifyFileEventStream::overflowed() {
    // Changes were lost: watch what is not watched yet and have the receiver look at everything again.
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        if (roots_[index].descriptor >= 0) {
            rescan(index, kMustScanSubDirs | kKernelDropped);
        } else {
            resolveRoot(index, Contents::created);
            reportRoot(index, kMustScanSubDirs | kKernelDropped);
        }
    }
}

void InotifyFileEventStream::scheduleRetry() {
    if (retryDelay_ == Clock::duration::zero()) retryDelay_ = kFirstRetry;
    if (!retryAt_) retryAt_ = Clock::now() + retryDelay_;
}

// Folders refused for the watch limit, and roots that could not be watched, are tried again now and then.
void InotifyFileEventStream::retry() {
    retryAt_.reset();
    bool again = false;
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        auto& root = roots_[index];
        if (root.incomplete && root.descriptor >= 0) {
            rescan(index, kMustScanSubDirs);
        } else if (root.failed && root.descriptor < 0 && root.waitingOn < 0) {
            resolveRoot(index, Contents::created);
        }
        again = again || (roots_[index].incomplete && roots_[index].descriptor >= 0) ||
                (roots_[index].failed && roots_[index].descriptor < 0 && roots_[index].waitingOn < 0);
    }
    if (!again) {
        retryDelay_ = {};
        return;
    }
    retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, kLongestRetry);
    retryAt_ = Clock::now() + retryDelay_;
}

std::optional<int> InotifyFileEventStream::retryTimeout() const {
    if (!retryAt_) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*retryAt_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

std::optional<std::size_t> InotifyFileEventStream::rootOf(const std::string& path) const {
    std::optional<std::size_t> found;
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        const auto& root = roots_[index].path;
        if ((path == root || isBelow(path, root)) && (!found || root.size() > roots_[*found].path.size()))
            found = index;
    }
    return found;
}

} // namespace kolvane
