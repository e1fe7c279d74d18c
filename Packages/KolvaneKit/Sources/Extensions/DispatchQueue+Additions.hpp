#pragma once
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>

namespace kolvane {

// Runs the block on the queue after the delay (seconds) as a work item of the given
// quality of service. The returned handle cancels it, and so does releasing the
// handle's last reference: the caller keeps the handle until the block has run.
std::shared_ptr<AnyCancellable> asyncAfterDelay(const DispatchQueue& queue, double afterDelay, QoS qos,
                                                std::move_only_function<void()> execute);

} // namespace kolvane
