#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace kolvane {

// The events sent to commands' JavaScript callbacks that still wait for their
// answer, numbered from 1 in the order they were sent: a launcher that ends its
// run can wait for the answers to those sent before a given moment, and not for
// any sent since. Thread-safe.
class AwaitedCallbacks {
  public:
    // Files one more event; its number.
    std::uint64_t add();
    void answered(std::uint64_t number);

    // How many events have been sent so far: the number of the last one.
    std::uint64_t sent() const;
    // The first of the events still waiting for their answer.
    std::optional<std::uint64_t> first() const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t sent_ = 0;          // guarded by mutex_
    std::set<std::uint64_t> awaited_; // guarded by mutex_
};

} // namespace kolvane
