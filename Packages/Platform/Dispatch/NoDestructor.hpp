#pragma once
#include <cstddef>
#include <new>
#include <utility>

namespace kolvane::dispatch_detail {

// Process-wide state that worker and timer threads keep using until the process
// ends: it is built on first use and never destroyed, so exit() cannot pull it
// from under a running thread.
template <typename T> class NoDestructor {
  public:
    template <typename... Args> explicit NoDestructor(Args&&... args) { new (storage_) T(std::forward<Args>(args)...); }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }

  private:
    alignas(T) std::byte storage_[sizeof(T)];
};

} // namespace kolvane::dispatch_detail
