/*
 * Hands out the process-wide poster: the replacement if one is set, otherwise a single XTest
 * poster made at the first request. A mutex guards the replacement, and shared ownership keeps a
 * poster alive for callers that still hold it after a swap.
 */
#include "Platform/AppKit/KeyEventPoster.hpp"

#include "Platform/AppKit/XTestKeyEventPoster.hpp"

#include <mutex>

namespace kolvane {

namespace {

std::mutex& posterMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<KeyEventPoster>& replacement() { // guarded by posterMutex()
    static std::shared_ptr<KeyEventPoster> poster;
    return poster;
}

} // namespace

std::shared_ptr<KeyEventPoster> KeyEventPoster::shared() {
    static const auto xtest = std::make_shared<XTestKeyEventPoster>();
    std::lock_guard guard(posterMutex());
    if (replacement()) return replacement();
    return xtest;
}

void KeyEventPoster::setSharedForTesting(std::shared_ptr<KeyEventPoster> poster) {
    std::lock_guard guard(posterMutex());
    replacement() = std::move(poster);
}

} // namespace kolvane
