#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCArguments.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kolvane {

class XPCConnection;

// The reply blocks of the side that sends a message.
using XPCTextReply = std::move_only_function<void(std::string text)>;
using XPCResultReply = std::move_only_function<void(std::optional<Value> result, std::optional<Value> error)>;

// The answer to one incoming call, handed to its handler. Copies share one
// answer: the first reply goes out and every later one is dropped. Letting it go
// unanswered is allowed (the caller then hears nothing). For a call that wants
// no reply it does nothing.
class XPCReply {
  public:
    XPCReply() = default;

    // Whether the caller waits for an answer.
    bool isExpected() const { return state_ != nullptr; }

    // {"text": text}
    void text(std::string text) const;
    // {"result": result, "error": error}, each left out when absent.
    void result(std::optional<Value> result, std::optional<Value> error) const;
    void send(XPCArguments arguments) const;

    // Copyable blocks for code that keeps the reply (each call goes through `send`).
    std::function<void(std::string)> textBlock() const;
    std::function<void(std::optional<Value>, std::optional<Value>)> resultBlock() const;

  private:
    friend class XPCConnection;
    struct State {
        std::weak_ptr<XPCConnection> connection;
        // The service instance that sent the call; a reply never reaches a later one.
        std::uint64_t generation = 0;
        std::uint64_t seq = 0;
        std::atomic<bool> sent{false};
    };
    explicit XPCReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace kolvane
