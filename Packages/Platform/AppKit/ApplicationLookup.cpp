/*
 * Keeps one process-wide lookup behind a mutex and falls back to the system one while none is set.
 */
#include "Platform/AppKit/ApplicationLookup.hpp"

#include <mutex>

namespace kolvane {

namespace {

std::mutex sharedLock;
std::shared_ptr<ApplicationLookup> sharedLookup; // guarded by sharedLock

} // namespace

std::shared_ptr<ApplicationLookup> ApplicationLookup::shared() {
    {
        std::lock_guard guard(sharedLock);
        if (sharedLookup) return sharedLookup;
    }
    // Reached only after the lock is released, so the system lookup is not created while holding
    // it.
    return system();
}

void ApplicationLookup::setShared(std::shared_ptr<ApplicationLookup> lookup) {
    std::lock_guard guard(sharedLock);
    sharedLookup = std::move(lookup);
}

} // namespace kolvane
