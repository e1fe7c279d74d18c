/*
 * Stands in for a real keystroke poster by appending each stroke to a list under a mutex, so
 * threads can post while another reads a copy.
 */
#include "Platform/AppKit/RecordingKeyEventPoster.hpp"

#include "Platform/Dispatch/Thread.hpp"

namespace kolvane {

bool RecordingKeyEventPoster::post(const KeyStroke& stroke) {
    std::lock_guard guard(mutex_);
    // A refused stroke leaves no record, so posted() lists only successful calls.
    if (failing_) return false;
    posted_.push_back({stroke, Thread::isMainThread()});
    return true;
}

void RecordingKeyEventPoster::setFailing(bool failing) {
    std::lock_guard guard(mutex_);
    failing_ = failing;
}

std::vector<RecordingKeyEventPoster::Posted> RecordingKeyEventPoster::posted() const {
    std::lock_guard guard(mutex_);
    return posted_;
}

} // namespace kolvane
