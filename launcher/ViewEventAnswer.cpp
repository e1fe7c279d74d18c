#include "launcher/ViewEventAnswer.hpp"

#include <utility>

namespace kolvane::launcher {

std::shared_ptr<ViewEventAnswer> ViewEventAnswer::make(Done done) {
    return std::make_shared<ViewEventAnswer>(std::move(done));
}

ViewCallback::Reply ViewEventAnswer::expectReply() {
    {
        std::lock_guard lock(mutex_);
        ++awaitedReplies_;
    }
    // What the command answered matters not here: a failure of its handler shows
    // as its exception, a lost service as the lost connection.
    return [self = shared_from_this()](Result<std::optional<Value>>) { self->replied(); };
}

ViewEventAnswer::Done ViewEventAnswer::outcome() {
    return [self = shared_from_this()](Result<std::optional<Value>> result) { self->decided(std::move(result)); };
}

void ViewEventAnswer::replied() {
    std::unique_lock lock(mutex_);
    --awaitedReplies_;
    finishIfReady(std::move(lock));
}

void ViewEventAnswer::decided(Result<std::optional<Value>> result) {
    std::unique_lock lock(mutex_);
    result_ = std::move(result);
    finishIfReady(std::move(lock));
}

void ViewEventAnswer::finishIfReady(std::unique_lock<std::mutex> lock) {
    if (!result_ || awaitedReplies_ > 0 || !done_) return;
    auto done = std::exchange(done_, nullptr);
    auto result = std::move(*result_);
    lock.unlock();
    done(std::move(result));
}

} // namespace kolvane::launcher
