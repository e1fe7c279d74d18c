#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace kolvane {

// A small lock whose whole state is one 32-bit word; waiters sleep in the kernel
// (futex) and take the lock in no particular order. Copies share the one word. Not
// re-entrant; the thread that locked it unlocks it.
class UnfairLock {
  public:
    UnfairLock();

    void lock();
    void unlock();

    // Runs the body under the lock and returns its result. Must not be nested on the same lock.
    template <typename Body> decltype(auto) execute(Body&& body) {
        std::lock_guard guard(*this);
        return std::forward<Body>(body)();
    }

    // This copy lets go of the lock word and may not be used afterwards; the word
    // itself is freed once no copy holds it.
    void invalidate();

  private:
    std::atomic<std::uint32_t>& word();

    std::shared_ptr<std::atomic<std::uint32_t>> word_; // 0 unlocked, 1 locked, 2 locked with waiters
};

} // namespace kolvane
