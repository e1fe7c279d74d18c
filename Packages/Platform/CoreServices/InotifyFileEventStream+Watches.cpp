#include "Platform/CoreServices/InotifyFileEventStream.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>

namespace kolvane {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A folder of a tree. Links are not followed: the stream follows a root's way itself, and links below it not at all.
constexpr std::uint32_t kTreeMask = kFolderMask | IN_DONT_FOLLOW;
// A folder on a root's way where a link is, or where the missing name that the root
// waits for would come: changes of names, and its own fate. Added to what the folder
// is already watched for, should it be in a tree as well.
constexpr std::uint32_t kLookupMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// A folder on a root's way: when it moves or goes, the root's path leads elsewhere.
constexpr std::uint32_t kGuardMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_MASK_ADD;

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// How often a way that changes while it is followed is followed again before the retry takes over.
constexpr int kMostAttempts = 8;

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);

bool isBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string reason(int error) {
    if (error == ENOSPC) return "the limit of inotify watches is reached";
    return std::system_category().message(error);
}

// The names of a path in order, without empty ones and ".".
std::deque<std::string> namesOf(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        const auto name = path.substr(0, path.find('/'));
        if (!name.empty() && name != ".") names.emplace_back(name);
        path.remove_prefix(std::min(path.size(), name.size() + 1));
    }
    return names;
}

// Paths of folders reached without links, where a name's parent is its path's.
std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    return folder == "/" ? folder + name : folder + "/" + name;
}

std::string above(const std::string& folder) {
    if (folder == "/") return folder;
    if (folder == ".") return "..";
    if (folder == ".." || folder.ends_with("/..")) return folder + "/..";
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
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
    const int descriptor = addWatch(folder, kTreeMask);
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
                const int descriptor = addWatch(path, kTreeMask);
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
    const int descriptor = addWatch(root.target, kTreeMask);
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
    auto& root = roots_[index];
    for (int attempt = 1;; ++attempt) {
        const auto earlierGuards = std::exchange(root.guards, {});
        const auto folders = watchRoot(index, contents);
        // The folders on the way are guarded last, so that at the watch limit the tree comes first.
        for (const auto& folder : folders)
            guard(index, folder);
        for (const int descriptor : earlierGuards)
            release(&Watch::guarding, index, descriptor);
        // A folder on the way that changed before its guard began took the root elsewhere.
        if (root.descriptor < 0 || attempt == kMostAttempts || leadsToWatch(index)) return;
        forgetRoot(index);
        reportRoot(index, kRootChanged);
        contents = Contents::created;
    }
}

// Watches the folder that the root's way leads to, and the tree below it; gives the folders on the way.
std::vector<std::string> InotifyFileEventStream::watchRoot(std::size_t index, Contents contents) {
    auto& root = roots_[index];
    root.waiting = false;
    for (int attempt = 1;; ++attempt) {
        auto way = followWay(index);
        if (way.error == ENOENT || way.error == ENOTDIR) {
            // A missing folder, or what is no folder, may become one: a lookup on the way says when.
            root.waiting = true;
            if (way.error == ENOTDIR) {
                cannotWatchRoot(index, ENOTDIR);
            } else if (way.throughLink) {
                cannotWatchRoot(index, ENOENT, way.missing);
            }
            return std::move(way.folders);
        }
        if (way.error != 0) {
            cannotWatchRoot(index, way.error);
            return std::move(way.folders);
        }
        const int descriptor = addWatch(way.target, kTreeMask);
        if (descriptor < 0) {
            const int error = errno;
            // The folder went, or became a link, since it was looked at.
            if ((error == ENOENT || error == ENOTDIR) && attempt < kMostAttempts) continue;
            cannotWatchRoot(index, error);
            return std::move(way.folders);
        }
        root.target = way.target;
        watchFolder(root.path, descriptor);
        root.descriptor = descriptor;
        if (contents == Contents::created) reportRoot(index, kRootChanged);
        if (std::exchange(root.failed, false)) {
            warn("Watching " + root.given + " again");
            reportRoot(index, kMustScanSubDirs);
        }
        walk(root.path, contents, nullptr);
        return std::move(way.folders);
    }
}

// Whether the root's path, as the kernel follows it now, leads to the folder that the root's watch is on.
bool InotifyFileEventStream::leadsToWatch(std::size_t index) {
    const int descriptor = addWatch(roots_[index].path, kFolderMask | IN_MASK_ADD);
    // At the watch limit a folder not watched yet cannot be told from the one that is: it is taken as the same.
    if (descriptor == roots_[index].descriptor || (descriptor < 0 && errno == ENOSPC)) return true;
    if (descriptor >= 0 && !watches_.contains(descriptor)) ::inotify_rm_watch(notify_.get(), descriptor);
    return false;
}

// Follows the root's path name by name, links included, as the kernel would. Each
// link, and the missing name where the way ends, is looked up in a watched folder
// and looked at again once that watch is in place, so that a change after the
// look is heard. The lookups of the way followed before are released afterwards,
// so that those still on the way are kept without a gap.
InotifyFileEventStream::Way InotifyFileEventStream::followWay(std::size_t index) {
    const auto earlier = std::exchange(roots_[index].lookups, {});
    auto way = walkWay(index);
    for (const auto& lookup : earlier)
        release(&Watch::lookups, index, lookup.descriptor);
    return way;
}

InotifyFileEventStream::Way InotifyFileEventStream::walkWay(std::size_t index) {
    Way way;
    const auto& path = roots_[index].path;
    if (path.empty()) {
        way.error = ENOENT;
        return way;
    }
    auto names = namesOf(path);
    std::string folder = path.starts_with('/') ? "/" : ".";
    int links = 0;
    int changes = 0; // names that changed while they were looked at
    const auto lookAgain = [&](std::string name) {
        names.push_front(std::move(name));
        return ++changes < kMostAttempts;
    };
    const auto endsAt = [&](int error, std::string missing = {}) {
        way.error = error;
        way.missing = std::move(missing);
        way.throughLink = links > 0;
        return std::move(way);
    };
    while (!names.empty()) {
        auto name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            folder = above(folder);
            continue;
        }
        const auto at = inFolder(folder, name);
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR) return endsAt(error);
            if (!lookUp(index, folder, name)) return endsAt(errno);
            if (::lstat(at.c_str(), &info) == 0 && lookAgain(name)) continue;
            return endsAt(ENOENT, at);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMostLinks) return endsAt(ELOOP);
            if (!lookUp(index, folder, name)) return endsAt(errno);
            std::error_code error;
            const auto target = std::filesystem::read_symlink(at, error).string();
            if (error) {
                if (lookAgain(name)) continue;
                return endsAt(EAGAIN);
            }
            auto more = namesOf(target);
            names.insert(names.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            if (target.starts_with('/')) folder = "/";
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (!lookUp(index, folder, name)) return endsAt(errno);
            // Where a folder is asked for, a file is a failure; on the way to it, it is as good as missing.
            if (names.empty() || links > 0) return endsAt(ENOTDIR);
            return endsAt(ENOENT, at);
        }
        if (names.empty()) {
            way.target = at;
            return way;
        }
        way.folders.push_back(at);
        folder = at;
    }
    way.target = folder;
    return way;
}

bool InotifyFileEventStream::lookUp(std::size_t index, const std::string& folder, const std::string& name) {
    const int descriptor = addWatch(folder, kLookupMask);
    if (descriptor < 0) return false;
    watches_[descriptor].lookups.push_back(index);
    roots_[index].lookups.push_back({descriptor, name});
    return true;
}

// Best effort: a folder that cannot be guarded (the watch limit) leaves the way unguarded there.
void InotifyFileEventStream::guard(std::size_t index, const std::string& folder) {
    const int descriptor = addWatch(folder, kGuardMask);
    if (descriptor < 0) return;
    watches_[descriptor].guarding.push_back(index);
    roots_[index].guards.push_back(descriptor);
}

// Drops one of the root's claims on a watch, and the watch once nothing needs it.
void InotifyFileEventStream::release(std::vector<std::size_t> Watch::*claims, std::size_t index, int descriptor) {
    const auto watch = watches_.find(descriptor);
    if (watch == watches_.end()) return;
    auto& roots = watch->second.*claims;
    if (const auto claim = std::find(roots.begin(), roots.end(), index); claim != roots.end()) roots.erase(claim);
    if (watch->second.unused()) {
        ::inotify_rm_watch(notify_.get(), descriptor);
        watches_.erase(watch);
    }
}

void InotifyFileEventStream::cannotWatchRoot(std::size_t index, int error, const std::string& missing) {
    auto& root = roots_[index];
    if (!root.failed) {
        root.failed = true;
        const auto why =
            missing.empty() ? reason(error) : "its symbolic link leads to " + missing + ", which does not exist";
        warn("Cannot watch " + root.given + ": " + why);
        reportRoot(index, kMustScanSubDirs);
    }
    // A way that ends at a missing name, or at a file, is heard when that changes.
    if (error != ENOTDIR && error != ENOENT) scheduleRetry();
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

// The root was removed or moved away, or its way leads elsewhere: what was below it is no longer below the path.
void InotifyFileEventStream::rootGone(std::size_t index) {
    forgetRoot(index);
    reportRoot(index, kRootChanged);
    resolveRoot(index, Contents::created);
}

void InotifyFileEventStream::forgetRoot(std::size_t index) {
    auto& root = roots_[index];
    forgetTree(root.path);
    root.descriptor = -1;
    root.target.clear();
    root.incomplete = false;
}

// The way of each root may lead elsewhere now: a watched root is gone from where it
// was, and one that was not watched is looked for again.
void InotifyFileEventStream::wayChanged(const std::vector<std::size_t>& roots) {
    std::vector<bool> done(roots_.size());
    for (const auto index : roots) {
        if (done[index]) continue;
        done[index] = true;
        if (roots_[index].descriptor >= 0) {
            rootGone(index);
        } else {
            resolveRoot(index, Contents::created);
        }
    }
}

void InotifyFileEventStream::selfChanged(int descriptor) {
    std::vector<std::size_t> changed;
    for (std::size_t index = 0; index < roots_.size(); ++index)
        if (roots_[index].descriptor == descriptor) changed.push_back(index);
    // A folder on a root's way that moves or goes takes the root away from its path.
    const auto& watch = watches_[descriptor];
    changed.insert(changed.end(), watch.guarding.begin(), watch.guarding.end());
    changed.insert(changed.end(), watch.lookups.begin(), watch.lookups.end());
    wayChanged(changed);
}

void InotifyFileEventStream::ignored(int descriptor) {
    // The kernel ended the watch: the folder is gone, or its events were lost with it.
    std::vector<std::size_t> changed;
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        auto& root = roots_[index];
        const bool guarded = std::erase(root.guards, descriptor) > 0;
        const bool lookedUp =
            std::erase_if(root.lookups, [&](const Lookup& lookup) { return lookup.descriptor == descriptor; }) > 0;
        if (root.descriptor == descriptor || guarded || lookedUp) changed.push_back(index);
    }
    const auto folder = folders_.find(watches_[descriptor].path);
    if (folder != folders_.end() && folder->second == descriptor) folders_.erase(folder);
    watches_.erase(descriptor);
    wayChanged(changed);
}

// A name looked up on a root's way came, went or was replaced.
void InotifyFileEventStream::nameChanged(int descriptor, std::string_view name) {
    std::vector<std::size_t> changed;
    for (const auto index : watches_[descriptor].lookups) {
        const auto& lookups = roots_[index].lookups;
        if (std::any_of(lookups.begin(), lookups.end(),
                        [&](const Lookup& lookup) { return lookup.descriptor == descriptor && lookup.name == name; }))
            changed.push_back(index);
    }
    wayChanged(changed);
}

void InotifyFileEventStream::overflowed() {
    // Changes were lost: watch what is not watched yet and have the receiver look at everything again.
    constexpr auto lost = kMustScanSubDirs | kKernelDropped;
    for (std::size_t index = 0; index < roots_.size(); ++index) {
        auto& root = roots_[index];
        if (root.descriptor >= 0) {
            // A change of the way may be among those lost.
            const auto target = root.target;
            const auto way = followWay(index);
            if (way.error == 0 && way.target == target) {
                rescan(index, lost);
                continue;
            }
            rootGone(index);
        } else {
            resolveRoot(index, Contents::created);
        }
        reportRoot(index, lost);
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
        } else if (root.failed && root.descriptor < 0 && !root.waiting) {
            resolveRoot(index, Contents::created);
        }
        again =
            again || (root.incomplete && root.descriptor >= 0) || (root.failed && root.descriptor < 0 && !root.waiting);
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
