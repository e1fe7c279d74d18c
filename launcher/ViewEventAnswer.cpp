/*
 * Counts the replies still owed for one event and reports once none is owed and the outcome is
 * known. expectReply() raises the count, replied() lowers it and decided() stores the outcome; the
 * last two both end in finishIfReady(), so either may come last. The callbacks share ownership of
 * the object and keep it alive while they exist.
 */
#include "launcher/ViewEventAnswer.hpp"

#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"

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
    return [self = shared_from_this()](Result<std::optional<Value>> reply) { self->replied(std::move(reply)); };
}

ViewEventAnswer::Done ViewEventAnswer::outcome() {
    return [self = shared_from_this()](Result<std::optional<Value>> result) { self->decided(std::move(result)); };
}

namespace {

// A handler that went with its service never answered: the event failed, whatever
// the view did meanwhile.
KolvaneError eventFailure(KolvaneError error) {
    if (error.localizedDescription() != CommandAPIClientProtocol::kNotConnectedMessage) return error;
    return error.wrapped(std::string(ViewEventAnswer::kServiceLostMessage));
}

} // namespace

void ViewEventAnswer::replied(Result<std::optional<Value>> reply) {
    std::unique_lock lock(mutex_);
    --awaitedReplies_;
    // The first failure is kept; later ones are dropped.
    if (!reply && !handlerFailure_) handlerFailure_ = eventFailure(std::move(reply).error());
    finishIfReady(std::move(lock));
}

void ViewEventAnswer::decided(Result<std::optional<Value>> result) {
    std::unique_lock lock(mutex_);
    if (!result) result = std::unexpected(eventFailure(std::move(result).error()));
    result_ = std::move(result);
    finishIfReady(std::move(lock));
}

void ViewEventAnswer::finishIfReady(std::unique_lock<std::mutex> lock) {
    if (!result_ || awaitedReplies_ > 0 || !done_) return;
    // Emptying `done_` under the lock makes a later call return early, so the completion cannot
    // run twice.
    auto done = std::exchange(done_, nullptr);
    auto result = std::move(*result_);
    if (result && handlerFailure_) result = std::unexpected(std::move(*handlerFailure_));
    // The mutex is not recursive: unlocking first lets `done` call back into this object without a
    // deadlock.
    lock.unlock();
    done(std::move(result));
}

} // namespace kolvane::launcher
