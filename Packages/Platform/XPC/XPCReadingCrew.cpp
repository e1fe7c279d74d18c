/*
 * Passes the right to read between threads. A turn is taken in awaitTurn, either because start
 * offered it or because the holder has been inline too long; the holder brackets its work with
 * beginInline and endInline. turn_ counts the turns taken, so a token that no longer matches it
 * tells the old holder that it was replaced.
 */
#include "Platform/XPC/XPCReadingCrew.hpp"

#include <system_error>
#include <thread>

namespace kolvane {

bool XPCReadingCrew::spawn() {
    try {
        std::thread([self = shared_from_this()] { self->work_(*self); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool XPCReadingCrew::start() {
    {
        // Offered before the thread exists, so that its first awaitTurn finds the turn free.
        std::lock_guard lock(mutex_);
        offered_ = true;
    }
    if (spawn()) return true;
    std::lock_guard lock(mutex_);
    offered_ = false;
    return false;
}

bool XPCReadingCrew::awaitTurn() {
    std::unique_lock lock(mutex_);
    ++idleCount_;
    bool isWatcher = false;
    bool taken = false;
    for (;;) {
        if (ended_) break;
        if (offered_) {
            offered_ = false;
            taken = true;
            break;
        }
        const auto now = Clock::now();
        if (holderInline_ && now - inlineSince_ >= kPatience) {
            holderInline_ = false;
            taken = true;
            break;
        }
        // The first idle thread that finds no watcher takes the role and keeps it until it leaves;
        // the others sleep on idle_.
        if (!watching_) watching_ = isWatcher = true;
        if (!isWatcher) {
            idle_.wait(lock);
        } else if (holderInline_) {
            // The loop checks again after waking: for work begun at 10.0 ms the watcher wakes at
            // 11.0, but if new work began at 10.6 it waits on until 11.6.
            watcher_.wait_until(lock, inlineSince_ + kPatience);
        } else if (now - lastInline_ < kWatchWindow) {
            watcher_.wait_until(lock, now + kPatience);
        } else {
            watcherAsleep_ = true;
            watcher_.wait(lock);
            watcherAsleep_ = false;
        }
    }
    --idleCount_;
    // Makes the old holder's token stale: with token 1, a takeover sets turn_ to 2 and
    // endInline(1) returns false.
    if (taken) ++turn_;
    if (isWatcher) {
        watching_ = false;
        // Another idle thread watches from now on.
        if (!ended_ && idleCount_ > 0) idle_.notify_one();
    }
    return taken;
}

std::optional<std::uint64_t> XPCReadingCrew::beginInline() {
    bool wakeWatcher;
    bool needThread;
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        holderInline_ = true;
        inlineSince_ = lastInline_ = Clock::now();
        token = turn_;
        wakeWatcher = watcherAsleep_;
        needThread = idleCount_ == 0;
    }
    if (wakeWatcher) watcher_.notify_one();
    if (needThread && !spawn()) {
        std::lock_guard lock(mutex_);
        // Unless a thread that just finished its work has taken the turn over already.
        if (turn_ != token) return token;
        holderInline_ = false;
        return std::nullopt;
    }
    return token;
}

bool XPCReadingCrew::endInline(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    lastInline_ = Clock::now();
    if (turn_ != token) return false;
    holderInline_ = false;
    return true;
}

void XPCReadingCrew::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    idle_.notify_all();
    watcher_.notify_all();
}

} // namespace kolvane
