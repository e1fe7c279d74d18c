#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

// Where a pasteboard's contents go beyond the process: told of every change of
// the plain text on the pasteboard, after the change, from the changing thread.
// Changes of two threads may arrive out of order; the change count tells which
// is newer.
class PasteboardBackend {
  public:
    virtual ~PasteboardBackend() = default;

    // plainText is absent when the pasteboard holds no plain text (cleared).
    virtual void plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) = 0;
};

} // namespace kolvane
