#pragma once
#include "Platform/AppKit/PasteboardBackend.hpp"

#include <mutex>

namespace kolvane {

// Keeps the contents in the process only, for headless use and tests; it
// remembers the newest plain text it was told of.
class InMemoryPasteboardBackend final : public PasteboardBackend {
  public:
    void plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) override;

    // The newest plain text handed over, absent after a clear or before any change.
    std::optional<std::string> plainText() const;
    // How many changes were handed over.
    std::size_t changes() const;

  private:
    mutable std::mutex mutex_;
    // All guarded by mutex_.
    std::int64_t newest_ = -1;
    std::optional<std::string> plainText_;
    std::size_t changes_ = 0;
};

} // namespace kolvane
