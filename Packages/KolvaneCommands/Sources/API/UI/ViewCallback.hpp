#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kolvane {

// How a view model sends a user-interface event to the command: the callback
// identifier that the command put into the node, an optional payload and, for
// requests that expect an answer, a reply handler. Shared by every model of a
// render; the models hold it strongly, reply handlers only weakly (see Weak).
class ViewCallback {
  public:
    using Reply = Completion<std::optional<Value>>;
    using Function = std::function<void(const std::string& id, std::optional<Value> data, Reply reply)>;

    // Lets whoever fires a view model's handler (a search text, a selection, an
    // action) learn when the command has answered the events it sent, though the
    // handlers themselves take no reply: while a scope is open on a thread, each
    // event sent there without a reply gets one from `makeReply`. Scopes nest;
    // the innermost wins.
    class ReplyScope {
      public:
        using MakeReply = std::function<Reply()>;
        explicit ReplyScope(MakeReply makeReply) : makeReply_(std::move(makeReply)), outer_(current()) {
            current() = this;
        }
        ~ReplyScope() { current() = outer_; }
        ReplyScope(const ReplyScope&) = delete;
        ReplyScope& operator=(const ReplyScope&) = delete;

        // The reply maker of the innermost scope open on this thread, if any.
        static MakeReply active() { return current() ? current()->makeReply_ : nullptr; }
        // A reply from the innermost scope open on this thread; none outside scopes.
        static Reply reply() { return current() && current()->makeReply_ ? current()->makeReply_() : nullptr; }

      private:
        static ReplyScope*& current() {
            thread_local ReplyScope* scope = nullptr;
            return scope;
        }
        MakeReply makeReply_;
        ReplyScope* outer_;
    };

    // A reference that does not keep the render's models alive: reply handlers
    // wait in the connection for the command's answer, possibly long after the
    // view has dropped the models.
    class Weak {
      public:
        std::optional<ViewCallback> lock() const {
            if (auto function = function_.lock()) return ViewCallback(std::move(function));
            return std::nullopt;
        }

      private:
        friend class ViewCallback;
        explicit Weak(std::weak_ptr<const Function> function) : function_(std::move(function)) {}
        std::weak_ptr<const Function> function_;
    };

    explicit ViewCallback(Function function) : function_(std::make_shared<const Function>(std::move(function))) {}

    // An event sent without a reply of its own while a ReplyScope is open on the
    // calling thread takes its reply from that scope.
    void operator()(const std::string& id, std::optional<Value> data = std::nullopt, Reply reply = nullptr) const {
        if (!reply) reply = ReplyScope::reply();
        (*function_)(id, std::move(data), std::move(reply));
    }
    Weak weak() const { return Weak(function_); }
    // A handler that sends each text it is given as the payload of the event `id`.
    std::function<void(std::string)> textHandler(std::string id) const {
        return [callback = *this, id = std::move(id)](std::string text) { callback(id, Value(std::move(text))); };
    }

  private:
    explicit ViewCallback(std::shared_ptr<const Function> function) : function_(std::move(function)) {}
    std::shared_ptr<const Function> function_;
};

} // namespace kolvane
