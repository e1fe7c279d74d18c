/*
 * Hands out rising numbers and keeps the unanswered ones in an ordered set, so the longest waiting
 * event is its first element: with 1 and 3 left, first() gives 1.
 */
#include "KolvaneCommands/API/XPCClient/AwaitedCallbacks.hpp"

namespace kolvane {

std::uint64_t AwaitedCallbacks::add() {
    std::lock_guard guard(mutex_);
    awaited_.insert(++sent_);
    return sent_;
}

void AwaitedCallbacks::answered(std::uint64_t number) {
    std::lock_guard guard(mutex_);
    awaited_.erase(number);
}

std::uint64_t AwaitedCallbacks::sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

std::optional<std::uint64_t> AwaitedCallbacks::first() const {
    std::lock_guard guard(mutex_);
    if (awaited_.empty()) return std::nullopt;
    return *awaited_.begin();
}

} // namespace kolvane
