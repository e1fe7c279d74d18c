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

// Notes a folder of the root's tree under its path; false when it was noted there already.
bool InotifyFileEventStream::watchFolder(std::size_t index, const std::string& path, int descriptor) {
    // Another watch noted here belongs to a folder that is gone from this path.
    const auto stale = folders_.find({index, path});
    if (stale != folders_.end() && stale->second != descriptor) forget(index, stale->second);
    auto& watch = watches_[descriptor];
    if (auto* place = watch.placeIn(index)) {
        if (place->path == path) return false;
        // Within one root's tree a folder has one path: found elsewhere, it moved.
        const auto earlier = folders_.find({index, place->path});
        if (earlier != folders_.end() && earlier->second == descriptor) folders_.erase(earlier);
        place->path = path;
    } else {
        watch.places.push_back({index, path});
    }
    folders_[{index, path}] = descriptor;
    return true;
}

void InotifyFileEventStream::watchTree(std::size_t index, const std::string& folder, Contents contents) {
    const int descriptor = addWatch(folder, kTreeMask);
    if (descriptor < 0) {
        // A folder gone again is reported by its parent; one refused for the limit is walked again later.
        if (errno == ENOSPC) cannotWatchFolderBelow(index);
        return;
    }
    watchFolder(index, folder, descriptor);
    walk(index, folder, contents, nullptr);
}

// Watches every folder below `top` in the root's tree. With `seen`, the walk
// repairs a tree whose events were lost: it notes every watch it meets there and
// reports what it finds in folders that were not in the tree before.
void InotifyFileEventStream::walk(std::size_t index, const std::string& top, Contents contents,
                                  std::unordered_set<int>* seen) {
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
                    const bool added = watchFolder(index, path, descriptor);
                    if (seen) seen->insert(descriptor);
                    reportIt = isNew || (seen && added);
                    folders.emplace_back(path, reportIt);
                } else if (errno == ENOSPC) {
                    cannotWatchFolderBelow(index);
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
            cannotWatchFolderBelow(index);
            reportRoot(index, flags);
        } else {
            rootGone(index);
        }
        return;
    }
    watchFolder(index, root.path, descriptor);
    root.descriptor = descriptor;
    std::unordered_set<int> seen{descriptor};
    walkFailed_ = false;
    walk(index, root.path, Contents::known, &seen);
    if (!walkFailed_ && root.incomplete) {
        root.incomplete = false;
        warn("Watching every folder below " + root.given + " again");
    }
    // Folders still noted in the root's tree that the walk did not meet have left it. Other roots' trees, such
    // as that of a link below this root, which the walk does not follow, are theirs to repair.
    std::vector<int> departed;
    for (auto it = folders_.upper_bound({index, root.path});
         it != folders_.end() && it->first.first == index && isBelow(it->first.second, root.path); ++it)
        if (!seen.contains(it->second)) departed.push_back(it->second);
    for (const int gone : departed)
        forget(index, gone);
    reportRoot(index, flags);
}

// Takes the folder out of the root's tree, keeping its watch.
void InotifyFileEventStream::removePlace(std::size_t index, int descriptor) {
    const auto watch = watches_.find(descriptor);
    if (watch == watches_.end()) return;
    const auto* place = watch->second.placeIn(index);
    if (!place) return;
    const auto folder = folders_.find({index, place->path});
    if (folder != folders_.end() && folder->second == descriptor) folders_.erase(folder);
    auto& places = watch->second.places;
    places.erase(places.begin() + (place - places.data()));
}

// Takes the folder out of the root's tree, and drops its watch once nothing needs it.
void InotifyFileEventStream::forget(std::size_t index, int descriptor) {
    removePlace(index, descriptor);
    if (roots_[index].descriptor == descriptor) roots_[index].descriptor = -1;
    const auto watch = watches_.find(descriptor);
    if (watch == watches_.end() || !watch->second.unused()) return; // in another tree, or on a root's way
    ::inotify_rm_watch(notify_.get(), descriptor);
    watches_.erase(watch);
}

// The folder and everything below it in the root's tree, by path: the range of `folders_` that they occupy.
std::vector<std::pair<std::string, int>> InotifyFileEventStream::treeAt(std::size_t index,
                                                                        const std::string& folder) const {
    std::vector<std::pair<std::string, int>> tree;
    if (const auto self = folders_.find({index, folder}); self != folders_.end())
        tree.emplace_back(folder, self->second);
    const auto prefix = folder == "/" ? folder : folder + "/";
    for (auto it = folders_.lower_bound({index, prefix});
         it != folders_.end() && it->first.first == index && it->first.second.starts_with(prefix); ++it)
        if (it->first.second != folder) tree.emplace_back(it->first.second, it->second);
    return tree;
}

void InotifyFileEventStream::forgetTree(std::size_t index, const std::string& folder) {
    for (const auto& [path, descriptor] : treeAt(index, folder))
        forget(index, descriptor);
}

// False when the folder was not in the tree: it went again before its watch was added.
bool InotifyFileEventStream::moveTree(std::size_t index, const std::string& from, const std::string& to) {
    const auto tree = treeAt(index, from);
    for (const auto& [path, descriptor] : tree)
        removePlace(index, descriptor);
    for (const auto& [path, descriptor] : tree)
        watchFolder(index, to + path.substr(from.size()), descriptor);
    return !tree.empty();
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
        // At the watch limit the root is taken to lead there: following it again would meet the same limit.
        if (root.descriptor < 0 || attempt == kMostAttempts || leadsToWatch(index).value_or(true)) return;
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
        watchFolder(index, root.path, descriptor);
        root.descriptor = descriptor;
        if (contents == Contents::created) reportRoot(index, kRootChanged);
        if (std::exchange(root.failed, false)) {
            warn("Watching " + root.given + " again");
            reportRoot(index, kMustScanSubDirs);
        }
        walk(index, root.path, contents, nullptr);
        return std::move(way.folders);
    }
}

// Whether the root's path, as the kernel follows it now, leads to the folder that the root's watch is on. A
// folder is watched once, so the same watch means the same folder, even when another took its inode since. None at
// the watch limit, which only a folder not watched yet meets: its watch is not there to tell.
std::optional<bool> InotifyFileEventStream::leadsToWatch(std::size_t index) {
    const int descriptor = addWatch(roots_[index].path, kFolderMask | IN_MASK_ADD);
    if (descriptor < 0 && errno == ENOSPC) return std::nullopt;
    if (descriptor == roots_[index].descriptor) return true;
    if (descriptor >= 0 && !watches_.contains(descriptor)) ::inotify_rm_watch(notify_.get(), descriptor);
    return false;
}

// Follows the way of a watched root again after a change on it. When it still
// leads to the folder watched (a link made again to the same folder, a folder on
// the way moved back), nothing below the root changed and its tree stays.
bool InotifyFileEventStream::keepsItsFolder(std::size_t index) {
    auto& root = roots_[index];
    const auto earlierGuards = std::exchange(root.guards, {});
    const auto way = followWay(index);
    const bool kept = way.error == 0 && leadsToWatch(index).value_or(false);
    if (kept) root.target = way.target;
    for (const auto& folder : way.folders)
        guard(index, folder);
    for (const int descriptor : earlierGuards)
        release(&Watch::guarding, index, descriptor);
    return kept;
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

void InotifyFileEventStream::cannotWatchFolderBelow(std::size_t index) {
    walkFailed_ = true;
    auto& root = roots_[index];
    if (!root.incomplete) {
        root.incomplete = true;
        warn("Cannot watch every folder below " + root.given + ": " + reason(ENOSPC));
        reportRoot(index, kMustScanSubDirs);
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
    forgetTree(index, root.path);
    root.descriptor = -1;
    root.target.clear();
    root.incomplete = false;
}

// The way of each root may lead elsewhere now: a watched root that leads to
// another folder is gone from where it was, and one that was not watched is
// looked for again.
void InotifyFileEventStream::wayChanged(const std::vector<std::size_t>& roots) {
    std::vector<bool> done(roots_.size());
    for (const auto index : roots) {
        if (done[index]) continue;
        done[index] = true;
        if (roots_[index].descriptor < 0) {
            resolveRoot(index, Contents::created);
        } else if (keepsItsFolder(index)) {
            reportRoot(index, kRootChanged);
        } else {
            rootGone(index);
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
    for (const auto& place : watches_[descriptor].places) {
        const auto folder = folders_.find({place.root, place.path});
        if (folder != folders_.end() && folder->second == descriptor) folders_.erase(folder);
    }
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
            if (keepsItsFolder(index)) {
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

} // namespace kolvane
