/*
 * Forwards to the GroupImpl that all copies of the handle share; the methods can be const because
 * they change that object, not the handle.
 */
#include "Platform/Dispatch/DispatchGroup.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/GroupImpl.hpp"

namespace kolvane {

DispatchGroup::DispatchGroup() : impl_(std::make_shared<dispatch_detail::GroupImpl>()) {}

void DispatchGroup::enter() const {
    impl_->enter();
}

void DispatchGroup::leave() const {
    impl_->leave();
}

void DispatchGroup::notify(const DispatchQueue& queue, std::move_only_function<void()> block) const {
    impl_->notify(queue.impl_, std::move(block));
}

void DispatchGroup::wait() const {
    // A null timeout means no limit, so the result carries nothing and is dropped.
    impl_->wait(nullptr);
}

DispatchTimeoutResult DispatchGroup::wait(DispatchTimeInterval timeout) const {
    return impl_->wait(&timeout) ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

} // namespace kolvane
