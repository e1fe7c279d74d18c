#pragma once
#include "KolvaneCommands/JavaScript/JSError.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/JavaScriptCore/JSValue.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// One JavaScript function that waits for native code (the completion of an API
// call, or the callback that receives the call's later events), with the
// callback information that came with it. The only way the service calls such
// functions, and so the one place that fixes what they receive:
// {success: true, value} or {success: false, error}.
//
// The function is held by a protected handle that does not keep its context
// alive: once the context is gone the callback behaves as if it had no function.
//
// Threads: no lock; calls run on the calling thread, and JavaScriptCore's lock
// serialises the JavaScript they run. Destroying a callback may wait for that
// lock too, so never drop one while holding a lock that JavaScript waits for.
class JSCallback {
  public:
    // What native code hands back for one answer of the JavaScript side: (value, error).
    using ReplyBlock = std::function<void(std::optional<Value> value, std::optional<Value> error)>;
    // An event of an API call: its type and data.
    struct Event {
        std::string type;
        std::optional<Value> data;
    };
    using EventResult = std::expected<Event, JSError>;
    using CompletionResult = std::expected<std::optional<Value>, JSError>;

    // A null, undefined or empty value gives a callback without a function, and
    // the information is then dropped.
    static std::shared_ptr<JSCallback> make(const JSValue& value, ValueMap info);

    const ValueMap& info() const { return info_; }
    // Whether there is a function that can still be called.
    bool hasFunction() const;

    // Calls the function with {success: false, error} when there is an error
    // (it wins over a value), else with the value when there is one, else with
    // no argument. Gives the function's return value, or absent when there is
    // none or no function to call.
    std::optional<Value> call(const std::optional<ValueMap>& value, const std::optional<JSError>& error) const;
    // Hands an event on as {success: true, value: {type, data, completion}}, or a
    // failure as {success: false, error}. "completion" is a function that passes
    // each answer of the JavaScript side to the reply block (see parseReply); it
    // is null without a reply block, and then nothing can answer the event.
    std::optional<Value> call(const EventResult& result, ReplyBlock completion) const;
    // Answers an API call: {success: true, value} (value null when absent) or
    // {success: false, error}. The function's return value is dropped.
    void completion(CompletionResult result) const;

    // Reads one answer to an event: {success: true, value} gives (value, absent),
    // {success: false, error} gives (absent, error); anything else gives (absent,
    // "Invalid callback result").
    static void parseReply(const JSValue& reply, const ReplyBlock& block);

    JSCallback(const JSCallback&) = delete;
    JSCallback& operator=(const JSCallback&) = delete;

  private:
    JSCallback(JSValue function, ValueMap info) : function_(std::move(function)), info_(std::move(info)) {}
    std::optional<Value> invoke(const std::vector<JSValue>& arguments) const;

    // Empty when no usable function was given. Both fields are fixed once made.
    const JSValue function_;
    const ValueMap info_;
};

} // namespace kolvane
