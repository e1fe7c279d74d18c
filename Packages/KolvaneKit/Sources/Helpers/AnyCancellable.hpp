#pragma once
#include "KolvaneKit/Helpers/Cancellable.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kolvane {

// A handle whose cancellation runs a stored block, at most once over its life: on
// the first cancel(), or when the handle is destroyed (the last shared_ptr to it is
// released) without having been cancelled. Shared as std::shared_ptr; compared and
// hashed by identity.
class AnyCancellable final : public Cancellable {
  public:
    using Block = std::move_only_function<void()>;

    explicit AnyCancellable(Block cancelBlock);
    ~AnyCancellable() override;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    static std::shared_ptr<AnyCancellable> make(Block cancelBlock);
    // One process-wide handle whose block does nothing.
    static const std::shared_ptr<AnyCancellable>& empty();

    // Runs the block on the calling thread while holding the handle's lock, so a
    // concurrent cancel() waits and then finds nothing to run. A cancel() made by
    // the block itself (on the same thread) returns at once.
    void cancel() override;

    bool operator==(const AnyCancellable& other) const { return this == &other; }

  private:
    std::mutex mutex_;
    Block cancelBlock_;                         // guarded by mutex_; empty once spent
    std::atomic<std::thread::id> cancellingOn_; // the thread running the block, if any
};

} // namespace kolvane

template <> struct std::hash<kolvane::AnyCancellable> {
    std::size_t operator()(const kolvane::AnyCancellable& handle) const noexcept {
        return std::hash<const void*>{}(&handle);
    }
};
