/*
 * Counts each reported change under a mutex and keeps the text that came with the highest change
 * count.
 */
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"

namespace kolvane {

void InMemoryPasteboardBackend::plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) {
    std::lock_guard guard(mutex_);
    ++changes_;
    // Reports may arrive out of order: 4 after 5 is counted but its text dropped, while a second 5
    // replaces the text.
    if (changeCount < newest_) return;
    newest_ = changeCount;
    plainText_ = std::move(plainText);
}

std::optional<std::string> InMemoryPasteboardBackend::plainText() const {
    std::lock_guard guard(mutex_);
    return plainText_;
}

std::size_t InMemoryPasteboardBackend::changes() const {
    std::lock_guard guard(mutex_);
    return changes_;
}

} // namespace kolvane
