#pragma once
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace kolvane::launcher {

// The answer to one view event, held back until the command has answered every
// event that the view's handlers sent to it for that event (its search text, its
// action...): what the command did in reply, such as rendering the filtered list,
// then comes before the answer. An answer that fails the event, or that carries
// the command's own reply (a submenu), waits the same way. A handler of the
// command that failed (it threw, its promise rejected, or the time limit stopped
// it) fails the event with the command's text, unless the event failed already.
// So does a handler lost with its service, with kServiceLostMessage.
//
// Thread-safe: replies arrive on the connection's threads.
class ViewEventAnswer : public std::enable_shared_from_this<ViewEventAnswer> {
  public:
    using Done = Completion<std::optional<Value>>;

    static constexpr std::string_view kServiceLostMessage =
        "The command host was lost before the command answered the event";

    // `done` is called exactly once, with the outcome given to outcome().
    static std::shared_ptr<ViewEventAnswer> make(Done done);

    // One more event to wait for: the reply that the event carries to the command.
    ViewCallback::Reply expectReply();
    // Where the event's own outcome goes; call it after the handlers have been fired.
    Done outcome();

    explicit ViewEventAnswer(Done done) : done_(std::move(done)) {}

  private:
    void replied(Result<std::optional<Value>> reply);
    void decided(Result<std::optional<Value>> result);
    // Calls done_ once the outcome is known and no reply is awaited; takes the lock.
    void finishIfReady(std::unique_lock<std::mutex> lock);

    std::mutex mutex_;
    // Guarded by mutex_.
    Done done_;
    int awaitedReplies_ = 0;
    std::optional<Result<std::optional<Value>>> result_;
    std::optional<KolvaneError> handlerFailure_;
};

} // namespace kolvane::launcher
