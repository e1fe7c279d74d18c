#include "KolvaneKit/Extensions/DispatchQueue+Additions.hpp"

namespace kolvane {

std::shared_ptr<AnyCancellable> asyncAfterDelay(const DispatchQueue& queue, double afterDelay, QoS qos,
                                                std::move_only_function<void()> execute) {
    auto item = DispatchWorkItem::make(std::move(execute), qos);
    queue.asyncAfter(DispatchTime::now() + afterDelay, item);
    // Weakly, so a handle kept after the block ran does not keep the block's captures alive.
    return AnyCancellable::make([weak = std::weak_ptr<DispatchWorkItem>(item)] {
        if (auto item = weak.lock()) item->cancel();
    });
}

} // namespace kolvane
