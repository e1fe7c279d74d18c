#pragma once
#include <mutex>
#include <type_traits>
#include <utility>

namespace kolvane {

// One value behind a lock: read as a copy, changed only through mutate().
template <typename Value> class Atomic {
  public:
    explicit Atomic(Value wrappedValue) : value_(std::move(wrappedValue)) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    Value wrappedValue() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Runs the body with exclusive access to the value and returns what it returns.
    // The body must not touch this Atomic.
    template <typename Body> decltype(auto) mutate(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(value_);
    }

  private:
    mutable std::mutex mutex_;
    Value value_; // guarded by mutex_
};

} // namespace kolvane
