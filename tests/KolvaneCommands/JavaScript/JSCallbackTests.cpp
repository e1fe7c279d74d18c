/*
 * Checks how native code and JavaScript functions exchange results through JSCallback, and how
 * JSError turns a value into an error description. The fixture's recorder function keeps the
 * arguments of each call in a JavaScript array, which the tests read back as values or as JSON
 * text. Results travel towards JavaScript as one object with success and either value or error;
 * answers to events travel back through the completion function placed inside that object.
 * Exceptions thrown by scripts land in the fixture's list by way of the context's exception
 * handler.
 */
#include "KolvaneCommands/JavaScript/JSCallback.hpp"
#include "KolvaneCommands/JavaScript/JSError.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using Reply = std::pair<std::optional<Value>, std::optional<Value>>;

// A text becomes the "localized" entry and a dictionary is taken over whole, while a number, null
// or a list leaves the description empty instead of being turned into text.
TEST(JSError, MakesTheDescriptionFromAnyValue) {
    const ValueMap launcherError{{"localized", "Not found"}, {"debug", "404"}};
    struct Case {
        std::string name;
        Value value;
        ValueMap description;
    };
    const Case cases[] = {
        {"text", Value("boom"), {{"localized", "boom"}}},
        {"dictionary", Value(launcherError), launcherError},
        {"number", Value(42), {}},
        {"null", Value(), {}},
        {"list", Value(ValueList{"a"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSError(c.value).description, c.description);
    }
    // A literal and a std::string can be passed without wrapping them in a Value first, and give
    // the same description as a text value does.
    EXPECT_EQ(JSError("x").description, (ValueMap{{"localized", "x"}}));
    EXPECT_EQ(JSError(std::string("y")).description, (ValueMap{{"localized", "y"}}));
}

// A context with a function that records every call's arguments into `calls`.
class JSCallbackTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(context);
        context->setExceptionHandler(
            [this](JSContext&, const JSValue& exception) { exceptions.push_back(exception.toString().value_or("")); });
        // The script's last expression is the function, so evaluating it returns the recorder. Its
        // return value is the number of calls so far, which lets a test see both that a call
        // arrived and that its return value came back.
        recorder = context->evaluateScript("var calls = []; (function () { calls.push(Array.from(arguments)); "
                                           "return calls.length; })");
        ASSERT_TRUE(recorder.isFunction());
    }

    // The recorded calls, as our values (functions are left out by the conversion).
    Value calls() { return context->globalObject().property("calls").toValue().value().value(); }
    std::string evaluate(std::string_view script) { return context->evaluateScript(script).toString().value_or(""); }

    std::shared_ptr<JSContext> context = JSContext::make("JSCallbackTest");
    // Declared after the context, so it is destroyed before it.
    JSValue recorder;
    std::vector<std::string> exceptions;
};

TEST_F(JSCallbackTest, WithoutAUsableFunctionDropsTheInformationAndCallsNothing) {
    const ValueMap info{{"id", "x"}};
    // An empty JSValue, null and undefined count alike as no function. The information is dropped
    // with it, and both forms of call return nothing.
    for (const auto& value : {JSValue(), context->null(), context->undefined()}) {
        auto callback = JSCallback::make(value, info);
        EXPECT_FALSE(callback->hasFunction());
        EXPECT_EQ(callback->info(), ValueMap{});
        EXPECT_EQ(callback->call(ValueMap{{"a", 1}}, std::nullopt), std::nullopt);
        EXPECT_EQ(callback->call(JSCallback::Event{"tick", {}}, [](auto, auto) {}), std::nullopt);
    }
    auto callback = JSCallback::make(recorder, info);
    EXPECT_TRUE(callback->hasFunction());
    EXPECT_EQ(callback->info(), info);
}

TEST_F(JSCallbackTest, PassesOneResultObjectOrNothing) {
    auto callback = JSCallback::make(recorder, {});
    // When a result and an error are both given, the error wins: the first expected entry has
    // success false and no trace of the value 1. The Value(1) compared here is the recorder's call
    // count, not that value.
    EXPECT_EQ(callback->call(ValueMap{{"success", true}, {"value", 1}}, JSError("boom")), Value(1));
    EXPECT_EQ(callback->call(ValueMap{{"success", true}, {"value", 2}}, std::nullopt), Value(2));
    // Without a result or an error the function is called with no argument at all, not with null
    // or an empty object.
    EXPECT_EQ(callback->call(std::nullopt, std::nullopt), Value(3));
    callback->completion(std::optional<Value>("done"));
    // A success without a value still sends the key, as null, so JavaScript receives a result
    // object here, unlike in the call with two absent arguments above.
    callback->completion(std::optional<Value>());
    callback->completion(std::unexpected(JSError(Value(ValueMap{{"localized", "L"}, {"debug", "D"}}))));

    const ValueList expected{
        ValueList{ValueMap{{"success", false}, {"error", ValueMap{{"localized", "boom"}}}}},
        ValueList{ValueMap{{"success", true}, {"value", 2}}},
        ValueList{},
        ValueList{ValueMap{{"success", true}, {"value", "done"}}},
        ValueList{ValueMap{{"success", true}, {"value", Value()}}},
        ValueList{ValueMap{{"success", false}, {"error", ValueMap{{"localized", "L"}, {"debug", "D"}}}}},
    };
    EXPECT_EQ(calls(), Value(expected));
}

TEST_F(JSCallbackTest, HandsEventsOnWithACompletionFunction) {
    auto callback = JSCallback::make(recorder, {});
    callback->call(JSCallback::Event{"tick", std::nullopt}, [](auto, auto) {});
    callback->call(JSCallback::Event{"data", Value(ValueMap{{"n", 1}})}, nullptr);
    callback->call(std::unexpected(JSError("Missing callback type")), [](auto, auto) {});

    // JSON.stringify leaves out function members, so the completion is missing from this text and
    // its type is checked separately. In the second call the handler is nullptr and the completion
    // is sent as null, which does show up in the JSON.
    EXPECT_EQ(evaluate("JSON.stringify(calls[0])"), R"([{"success":true,"value":{"type":"tick","data":null}}])");
    EXPECT_EQ(evaluate("typeof calls[0][0].value.completion"), "function");
    EXPECT_EQ(evaluate("JSON.stringify(calls[1])"),
              R"([{"success":true,"value":{"type":"data","data":{"n":1},"completion":null}}])");
    // A failure in place of an event is sent as a plain error object: there is no value and
    // therefore no completion to answer with, although a handler was passed.
    EXPECT_EQ(evaluate("JSON.stringify(calls[2])"),
              R"([{"error":{"localized":"Missing callback type"},"success":false}])");
    EXPECT_TRUE(exceptions.empty());
}

// An absent value and a null value stay distinct: {success: true} gives no value, {success: true,
// value: null} gives a null one. When success is missing or not a boolean, or the answer is no
// object, the reply is an error, so the handler still hears back.
TEST_F(JSCallbackTest, ReadsEveryAnswerToAnEvent) {
    struct Case {
        std::string_view answer;
        Reply reply;
    };
    const Case cases[] = {
        {"({success: true, value: 5})", {Value(5), std::nullopt}},
        {"({success: true})", {std::nullopt, std::nullopt}},
        {"({success: true, value: null})", {Value(), std::nullopt}},
        {"({success: false})", {std::nullopt, std::nullopt}},
        {"({success: false, error: 'nope'})", {std::nullopt, Value("nope")}},
        {"({success: false, error: {code: 1}})", {std::nullopt, Value(ValueMap{{"code", 1}})}},
        {"({success: 'yes'})", {std::nullopt, Value("Invalid callback result")}},
        {"({value: 1})", {std::nullopt, Value("Invalid callback result")}},
        {"42", {std::nullopt, Value("Invalid callback result")}},
        {"", {std::nullopt, Value("Invalid callback result")}},
        {"({success: true, value: 1n})", {std::nullopt, Value("Cannot convert a BigInt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The answer is pasted in as the argument of completion(), so the empty string in the
        // table tests a completion called without arguments.
        auto answering =
            context->evaluateScript("(function (result) { result.value.completion(" + std::string(c.answer) + "); })");
        std::vector<Reply> replies;
        JSCallback::make(answering, {})->call(JSCallback::Event{"tick", {}}, [&](auto value, auto error) {
            replies.emplace_back(std::move(value), std::move(error));
        });
        // The script answers before it returns, so the reply must already be here, and exactly
        // once.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.reply);
    }
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSCallbackTest, HandsOnEveryAnswerAndAnswersLater) {
    std::vector<Reply> replies;
    auto keeping = context->evaluateScript("(function (result) { globalThis.kept = result.value.completion; })");
    JSCallback::make(keeping, {})->call(JSCallback::Event{"tick", {}}, [&](auto value, auto error) {
        replies.emplace_back(std::move(value), std::move(error));
    });
    // The function has only stored the completion so far. It stays usable after the call has
    // returned, and a second answer is handed on like the first instead of being ignored.
    EXPECT_TRUE(replies.empty());
    context->evaluateScript("kept({success: true, value: 1}); kept({success: true, value: 2});");
    EXPECT_EQ(replies, (std::vector<Reply>{{Value(1), std::nullopt}, {Value(2), std::nullopt}}));
}

TEST_F(JSCallbackTest, ActsAsEmptyOnceTheContextIsGone) {
    auto callback = JSCallback::make(recorder, {{"id", "x"}});
    // The test's own function value and context reference both go before the callback is used
    // again. What remains is the information, which is kept on the native side; calls return
    // nothing and the event handler is never run.
    recorder = JSValue();
    context.reset();
    EXPECT_FALSE(callback->hasFunction());
    EXPECT_EQ(callback->info(), (ValueMap{{"id", "x"}}));
    EXPECT_EQ(callback->call(ValueMap{}, std::nullopt), std::nullopt);
    bool replied = false;
    EXPECT_EQ(callback->call(JSCallback::Event{"tick", {}}, [&](auto, auto) { replied = true; }), std::nullopt);
    callback->completion(std::optional<Value>());
    EXPECT_FALSE(replied);
}

TEST_F(JSCallbackTest, ExceptionsOfTheFunctionGoToTheContext) {
    auto throwing = context->evaluateScript("(function () { throw new Error('inside'); })");
    // The exception does not pass through call(): the caller sees an absent return value, and the
    // error's text goes to the context's handler once.
    EXPECT_EQ(JSCallback::make(throwing, {})->call(ValueMap{}, std::nullopt), std::nullopt);
    EXPECT_EQ(exceptions, std::vector<std::string>{"Error: inside"});
}

} // namespace
} // namespace kolvane
