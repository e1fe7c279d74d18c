/*
 * Carries results and events from native code to a JavaScript function, and the function's answers
 * back. Each outgoing path first asks the function's handle for its context and does nothing once
 * that is gone. An event also carries a freshly made JavaScript function; when the script calls
 * it, its argument is parsed and given to the native reply block, which may be long after the
 * event call returned.
 */
#include "KolvaneCommands/JavaScript/JSCallback.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

namespace kolvane {
namespace {

constexpr std::string_view kInvalidCallbackResult = "Invalid callback result";

// Only the error's description crosses; {success: false, error: "text"} is all the script sees.
JSValue failureObject(JSContext& context, const JSError& error) {
    return JSValue::fromValue(context, Value(ValueMap{{"success", false}, {"error", Value(error.description)}}));
}

} // namespace

std::shared_ptr<JSCallback> JSCallback::make(const JSValue& value, ValueMap info) {
    if (value.isEmpty() || value.isNull() || value.isUndefined())
        return std::shared_ptr<JSCallback>(new JSCallback(JSValue(), {}));
    return std::shared_ptr<JSCallback>(new JSCallback(value, std::move(info)));
}

bool JSCallback::hasFunction() const {
    // The context is asked for each time, so the answer can turn from true to false during the
    // callback's life.
    return !function_.isEmpty() && function_.context() != nullptr;
}

std::optional<Value> JSCallback::call(const std::optional<ValueMap>& value, const std::optional<JSError>& error) const {
    auto context = function_.context();
    if (!context) return std::nullopt;
    std::vector<JSValue> arguments;
    if (error)
        arguments.push_back(failureObject(*context, *error));
    else if (value)
        arguments.push_back(JSValue::fromValue(*context, Value(*value)));
    // With neither error nor value the list is still empty, and the function runs without
    // arguments.
    return invoke(arguments);
}

std::optional<Value> JSCallback::call(const EventResult& result, ReplyBlock completion) const {
    // A failure leaves nothing to answer, so the reply block is dropped without being called.
    if (!result) return call(std::nullopt, result.error());
    auto context = function_.context();
    if (!context) return std::nullopt;

    auto completionFunction = context->null();
    if (completion) {
        // The function owns the reply block from here on. It doesn't count its calls: a script
        // that answers twice runs the block twice.
        completionFunction = context->makeFunction([completion = std::move(completion)](const JSContext::Call& call) {
            parseReply(call.argument(0), completion);
            return JSContext::FunctionResult(call.context.undefined());
        });
    }
    auto event = context->makeObject();
    event.setProperty("type", std::optional<Value>(result->type));
    // Absent data is sent as a null value, so the "data" key is there either way.
    event.setProperty("data", std::optional<Value>(result->data.value_or(Value())));
    event.setProperty("completion", completionFunction);
    auto object = context->makeObject();
    object.setProperty("success", std::optional<Value>(true));
    object.setProperty("value", event);
    return invoke({object});
}

void JSCallback::completion(CompletionResult result) const {
    if (!result) {
        call(std::nullopt, result.error());
        return;
    }
    // Built in place: the result can be a whole view tree, not worth copying twice.
    auto context = function_.context();
    if (!context) return;
    Value object(ValueMap{{"success", true}, {"value", std::move(*result).value_or(Value())}});
    // The function's return value is not wanted, so not converted either.
    function_.call({JSValue::fromValue(*context, object)});
}

void JSCallback::parseReply(const JSValue& reply, const ReplyBlock& block) {
    // A reply that is not an object counts as converted but absent, so it ends as the invalid
    // result below and not as a conversion error.
    auto converted = reply.isObject() ? reply.toValue() : Expected<std::optional<Value>>(std::nullopt);
    // An answer that cannot cross (too deep, a BigInt, a cycle) says why.
    if (!converted) {
        block(std::nullopt, Value(converted.error()->localizedDescription()));
        return;
    }
    // Points into converted, which must therefore stay alive until the entry has been moved out.
    ValueMap* object = *converted ? (*converted)->asMap() : nullptr;
    const Value* success = object ? (*converted)->find("success") : nullptr;
    auto flag = success ? success->asBool() : std::nullopt;
    if (!flag) {
        block(std::nullopt, Value(kInvalidCallbackResult));
        return;
    }
    // Moved out of the converted object, which goes right after.
    auto entry = object->find(*flag ? "value" : "error");
    // A missing key is not an error: {success: true} alone gives (absent, absent), and so does
    // {success: false}.
    std::optional<Value> found = entry != object->end() ? std::optional<Value>(std::move(entry->second)) : std::nullopt;
    if (*flag)
        block(std::move(found), std::nullopt);
    else
        block(std::nullopt, std::move(found));
}

std::optional<Value> JSCallback::invoke(const std::vector<JSValue>& arguments) const {
    auto returned = function_.call(arguments);
    if (returned.isEmpty()) return std::nullopt;
    auto converted = returned.toValue();
    // A return value that cannot be converted reads as absent, the same as no result; the reason
    // is not passed on.
    if (!converted) return std::nullopt;
    return *converted;
}

} // namespace kolvane
