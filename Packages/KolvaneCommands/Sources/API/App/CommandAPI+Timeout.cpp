/*
 * Runs a handler once after a delay and lets the command cancel it by id until then. timeoutTasks_
 * maps each id to its scheduled item, under lock_; an entry leaves when its handler has returned
 * or when it is cleared, whichever comes first.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace kolvane {

void CommandAPI::setTimeout(ValueMap arguments, Callback callback, Completion completion) {
    auto milliseconds = arguments.find("milliseconds");
    if (milliseconds == arguments.end() || !milliseconds->second.asInteger())
        return completion(std::unexpected(KolvaneError("Missing milliseconds value")));
    auto timeoutId = setTimeout(*milliseconds->second.asInteger(), [callback = std::move(callback)] {
        // Without a callback the timeout still runs and has an id, but does nothing.
        if (!callback) return;
        KolvaneAPI::CallbackParameters event("timeout", std::optional<Value>(), CallbackMode::once);
        callback(std::move(event));
    });
    completion(Value(std::move(timeoutId)));
}

void CommandAPI::clearTimeout(ValueMap arguments, Completion completion) {
    auto timeoutId = arguments.find("id");
    if (timeoutId == arguments.end() || !timeoutId->second.asString())
        return completion(std::unexpected(KolvaneError("Missing id value")));
    // An id that is unknown or has already fired is ignored, so the answer is true for it too.
    clearTimeout(*timeoutId->second.asString());
    completion(Value(true));
}

std::string CommandAPI::setTimeout(std::int64_t milliseconds, std::move_only_function<void()> handler) {
    // Saturating: a deadline beyond the clock's range becomes the farthest one.
    const auto deadline = DispatchTime::now() + static_cast<double>(milliseconds) / 1000;
    // The deadline is computed before this, so waiting for the lock does not lengthen the delay;
    // 1500 milliseconds become 1.5 seconds from the call.
    std::lock_guard guard(lock_);
    auto timeoutId = UUID().uuidString();
    // Held weakly, so a pending timeout does not keep the command alive. The handler runs even if
    // the command is gone; only the bookkeeping is then skipped.
    auto item = DispatchWorkItem::make([weak = weak_from_this(), timeoutId, handler = std::move(handler)]() mutable {
        // Runs without lock_, so the handler may itself set or clear timeouts.
        handler();
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            self->timeoutTasks_.erase(timeoutId);
        }
        // `self` may be the last reference: the teardown takes lock_ itself.
    });
    // Registered before it is scheduled: a handler that fires at once still finds its entry to
    // erase, and none stays behind.
    timeoutTasks_.emplace(timeoutId, item);
    DispatchQueue::global(QoS::background).asyncAfter(deadline, std::move(item));
    return timeoutId;
}

void CommandAPI::clearTimeout(std::string_view timeoutId) {
    std::shared_ptr<DispatchWorkItem> item;
    {
        std::lock_guard guard(lock_);
        auto found = timeoutTasks_.find(std::string(timeoutId));
        if (found == timeoutTasks_.end()) return;
        item = std::move(found->second);
        timeoutTasks_.erase(found);
    }
    // Outside the lock: cancelling releases the handler and whatever it holds.
    item->cancel();
}

// Counts a handler that is still running, since its entry goes only after it returns.
std::size_t CommandAPI::pendingTimeoutCount() const {
    std::lock_guard guard(lock_);
    return timeoutTasks_.size();
}

} // namespace kolvane
