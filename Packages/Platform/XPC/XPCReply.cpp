/*
 * Packs a handler's answer into arguments and passes it to the connection; the text, result and
 * block forms all end in `send`, which alone decides whether it goes out.
 */
#include "Platform/XPC/XPCReply.hpp"

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCLog.hpp"

#include <fmt/format.h>

namespace kolvane {

void XPCReply::text(std::string text) const {
    send(std::move(XPCArguments().set("text", Value(std::move(text)))));
}

void XPCReply::result(std::optional<Value> result, std::optional<Value> error) const {
    XPCArguments arguments;
    arguments.set("result", std::move(result)).set("error", std::move(error));
    send(std::move(arguments));
}

void XPCReply::send(XPCArguments arguments) const {
    if (!state_) return;
    // Setting the flag and reading its old value are one atomic step, so of two threads replying
    // at once only one sees false.
    if (state_->sent.exchange(true)) {
        XPCLog::write(OSLogType::debug, fmt::format("Dropped a second reply to call {}", state_->seq));
        return;
    }
    // The flag stays set even if the connection is gone, so a later reply is dropped too.
    if (auto connection = state_->connection.lock()) connection->sendReply(*state_, std::move(arguments));
}

std::function<void(std::string)> XPCReply::textBlock() const {
    return [reply = *this](std::string text) { reply.text(std::move(text)); };
}

std::function<void(std::optional<Value>, std::optional<Value>)> XPCReply::resultBlock() const {
    return [reply = *this](std::optional<Value> result, std::optional<Value> error) {
        reply.result(std::move(result), std::move(error));
    };
}

} // namespace kolvane
