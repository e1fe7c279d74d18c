/*
 * Merges events that share a path: the later one takes on the earlier one's flags and goes to the
 * end, leaving a hole with an empty path that take() and compact() skip.
 */
#include "Platform/CoreServices/FileEventBatch.hpp"

namespace kolvane {

void FileEventBatch::add(FileEventStream::Event event) {
    // entries_.size() is the index that the push_back below gives this event.
    auto [position, inserted] = positions_.try_emplace(event.path, entries_.size());
    if (!inserted) {
        auto& earlier = entries_[position->second];
        event.flags |= earlier.flags;
        earlier.path.clear();
        position->second = entries_.size();
    }
    entries_.push_back(std::move(event));
    // Moved entries leave holes behind; closing them when they are half of all keeps each change's cost constant.
    if (entries_.size() > 64 && entries_.size() > 2 * positions_.size()) compact();
}

std::vector<FileEventStream::Event> FileEventBatch::take() {
    std::vector<FileEventStream::Event> events;
    events.reserve(positions_.size());
    for (auto& entry : entries_)
        if (!entry.path.empty()) events.push_back(std::move(entry));
    clear();
    return events;
}

void FileEventBatch::clear() {
    entries_.clear();
    positions_.clear();
}

void FileEventBatch::compact() {
    std::size_t kept = 0;
    for (auto& entry : entries_) {
        if (entry.path.empty()) continue;
        // Noted before the move below, which may empty the path. An entry already in place is not
        // moved onto itself.
        positions_[entry.path] = kept;
        if (&entries_[kept] != &entry) entries_[kept] = std::move(entry);
        ++kept;
    }
    entries_.resize(kept);
}

} // namespace kolvane
