#pragma once
#include "Platform/CoreServices/FileEventStream.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kolvane {

// The changes a stream gathers before it hands them on. A path appears once: a
// second change to it moves it to the end with both changes, in constant time,
// so a burst of changes costs the same per change whatever the batch holds.
class FileEventBatch {
  public:
    // The event keeps its identifier; identifiers given in rising order stay in rising order.
    void add(FileEventStream::Event event);
    bool empty() const { return positions_.empty(); }
    std::size_t size() const { return positions_.size(); }
    // The events in the order of their last change; the batch is empty afterwards.
    std::vector<FileEventStream::Event> take();
    void clear();

  private:
    void compact();

    // Entries whose path moved further on keep an empty path until the next compaction.
    std::vector<FileEventStream::Event> entries_;
    std::unordered_map<std::string, std::size_t> positions_; // path -> index in entries_
};

} // namespace kolvane
