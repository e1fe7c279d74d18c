#include "KolvaneKit/Helpers/AnyCancellable.hpp"

#include <utility>

namespace kolvane {

AnyCancellable::AnyCancellable(Block cancelBlock) : cancelBlock_(std::move(cancelBlock)) {}

AnyCancellable::~AnyCancellable() {
    cancel();
}

std::shared_ptr<AnyCancellable> AnyCancellable::make(Block cancelBlock) {
    return std::make_shared<AnyCancellable>(std::move(cancelBlock));
}

const std::shared_ptr<AnyCancellable>& AnyCancellable::empty() {
    static const std::shared_ptr<AnyCancellable> handle = make([] {});
    return handle;
}

void AnyCancellable::cancel() {
    // The lock is not re-entrant: the block cancelling its own handle would deadlock.
    if (cancellingOn_.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    Block block; // declared before the lock, so it is destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (!cancelBlock_) return;
    block = std::exchange(cancelBlock_, nullptr);
    cancellingOn_.store(std::this_thread::get_id(), std::memory_order_release);
    struct Reset {
        std::atomic<std::thread::id>& on;
        ~Reset() { on.store(std::thread::id(), std::memory_order_release); }
    } reset{cancellingOn_};
    block();
}

} // namespace kolvane
