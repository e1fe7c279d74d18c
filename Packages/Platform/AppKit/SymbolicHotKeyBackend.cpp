/*
 * Provides the process-wide hot key back end: a replacement if one is set, otherwise a fixed one
 * that refuses every operation.
 */
#include "Platform/AppKit/SymbolicHotKeyBackend.hpp"

#include <mutex>

namespace kolvane {

namespace {

// What a Linux desktop offers: no hot key can be read or switched.
class UnavailableSymbolicHotKeyBackend final : public SymbolicHotKeyBackend {
  public:
    std::optional<Value> value(std::uint32_t) override { return std::nullopt; }
    bool isEnabled(std::uint32_t) override { return false; }
    bool setEnabled(std::uint32_t, bool) override { return false; }
};

// A function-local static is built on first use, so callers running during static initialization
// still find a constructed mutex.
std::mutex& backendMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SymbolicHotKeyBackend>& replacement() { // guarded by backendMutex()
    static std::shared_ptr<SymbolicHotKeyBackend> backend;
    return backend;
}

} // namespace

std::shared_ptr<SymbolicHotKeyBackend> SymbolicHotKeyBackend::shared() {
    static const auto unavailable = std::make_shared<UnavailableSymbolicHotKeyBackend>();
    std::lock_guard guard(backendMutex());
    // The returned pointer is copied before the guard unlocks, so a caller keeps its back end
    // alive even if another thread replaces it right after.
    if (replacement()) return replacement();
    return unavailable;
}

void SymbolicHotKeyBackend::setSharedForTesting(std::shared_ptr<SymbolicHotKeyBackend> backend) {
    std::lock_guard guard(backendMutex());
    replacement() = std::move(backend);
}

} // namespace kolvane
