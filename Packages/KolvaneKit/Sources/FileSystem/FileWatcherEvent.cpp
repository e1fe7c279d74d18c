/*
 * Derives an event's file URL, last path component and one-line text from its stored fields, anew
 * on each call.
 */
#include "KolvaneKit/FileSystem/FileWatcherEvent.hpp"

namespace kolvane {

URL FileWatcherEvent::url() const {
    return URL::fileURL(eventPath);
}

std::string FileWatcherEvent::filename() const {
    return url().lastPathComponent();
}

std::string FileWatcherEvent::description() const {
    return eventPath + " (" + std::to_string(eventId) + ") changed: " + change.description();
}

} // namespace kolvane
