/*
 * Loads command scripts into a JavaScript engine and plays the host by hand, to check how calls,
 * events and command runs cross between the two sides. A script's call is picked up with call(n),
 * counted from zero in the order the calls were made; the test then answers it through its
 * completion or sends events through its callback. What happened in the script is kept in globals
 * and read back as text. Each test loads an entry before anything else, and results are waited for
 * where a promise's reactions may run after the answering call has returned.
 */
#include "KolvaneAPIScriptFixture.hpp"

#include <mutex>
#include <thread>

namespace kolvane {
namespace {

using test::KolvaneAPIScriptTest;

TEST_F(KolvaneAPIScriptTest, CallResolvesWithTheAnswerGivenLaterFromAnotherThread) {
    load("");
    // Both ways of settling write the same global, so a rejection would show up there as a wrong
    // text.
    evaluate("globalThis.outcome = 'pending';"
             "require('kolvane-commands').call('app', 'version', {n: 1}).then(v => outcome = v, e => outcome = e);");
    auto made = call(0);
    EXPECT_EQ(made.nameSpace, "app");
    EXPECT_EQ(made.method, "version");
    EXPECT_EQ(made.arguments, (ValueMap{{"n", 1}}));
    // The script passes no fourth argument, so the host gets a callback object without a function
    // and with an empty info map.
    EXPECT_FALSE(made.callback->hasFunction());
    EXPECT_EQ(made.callback->info(), ValueMap{});
    EXPECT_EQ(text("outcome"), "pending");

    // join() ensures that the completion has been called, not that the promise's reaction has run,
    // hence the wait that follows.
    std::thread([completion = made.completion] { completion->completion(std::optional<Value>("1.2.3")); }).join();
    EXPECT_TRUE(waitForText("outcome", "1.2.3"));
}

TEST_F(KolvaneAPIScriptTest, CallRejectsWithTheLocalizedText) {
    load("");
    evaluate("globalThis.failure = 'pending';"
             "Kolvane.call('fs', 'read', {}).catch(e => failure = [e instanceof Error, e.message, e.debug].join('|'));"
             "Kolvane.call('fs', 'stat').catch(e => globalThis.plain = e.message);");
    // An error made from a map gives the script's Error its message from "localized" and its debug
    // member from "debug"; one made from a text uses that text as the message.
    call(0).completion->completion(std::unexpected(JSError(Value(ValueMap{{"localized", "No file"}, {"debug", "D"}}))));
    call(1).completion->completion(std::unexpected(JSError("Missing path")));
    EXPECT_TRUE(waitForText("failure", "true|No file|D"));
    EXPECT_TRUE(waitForText("plain", "Missing path"));
    EXPECT_EQ(call(1).arguments, ValueMap{});
}

TEST_F(KolvaneAPIScriptTest, OnEventReceivesEventsAndItsReturnAnswersThem) {
    // Two of the events below make the handler fail on purpose, and those failures are reported as
    // exceptions.
    expectNoExceptions = false;
    load("");
    evaluate("globalThis.seen = [];"
             "Kolvane.call('ui', 'render', {model: {}}, {info: {view: 'main'}, onEvent(event) {"
             "  seen.push([event.type, event.data, event.error && event.error.message]);"
             "  if (event.type === 'fail') throw new Error('handler failed');"
             "  if (event.type === 'later') return Promise.resolve('answered later');"
             "  if (event.type === 'reject') return Promise.reject(new Error('rejected'));"
             "  return 'ok';"
             "}});");
    auto callback = call(0).callback;
    ASSERT_TRUE(callback->hasFunction());
    EXPECT_EQ(callback->info(), (ValueMap{{"view", "main"}}));

    Replies replies;
    callback->call(JSCallback::Event{"action", Value(ValueMap{{"id", 3}})}, replies.block());
    callback->call(JSCallback::Event{"fail", std::nullopt}, replies.block());
    // Joined at once so that this event takes its place before the next one in "seen", though it
    // comes from another thread.
    std::thread([&] { callback->call(JSCallback::Event{"later", std::nullopt}, replies.block()); }).join();
    callback->call(std::unexpected(JSError("Request failed")), replies.block());
    callback->call(JSCallback::Event{"reject", std::nullopt}, replies.block());

    // JSON.stringify writes an undefined array element as null, so an error event, which has
    // neither type nor data, shows null for both.
    EXPECT_EQ(text("JSON.stringify(seen)"), R"([["action",{"id":3},null],["fail",null,null],["later",null,null],)"
                                            R"([null,null,"Request failed"],["reject",null,null]])");
    // A failure is the command's fault: the host gets it as an uncaught exception
    // before the answer, which may end the event's work for the launcher. A throw
    // is reported at once; a rejection once its event's jobs have run, and then
    // answered from a timer.
    auto exceptions = takeExceptions();
    ASSERT_EQ(exceptions.size(), 2u);
    EXPECT_EQ(exceptions[0].message, "handler failed");
    EXPECT_EQ(exceptions[1].message, "rejected");
    // The rejected event's answer is not among these: it needs the timer fired below, so three are
    // all that can be waited for here.
    EXPECT_EQ(replies.wait(3), (std::vector<Reply>{{Value("ok"), std::nullopt},
                                                   {std::nullopt, Value("handler failed")},
                                                   {Value("answered later"), std::nullopt}}));
    auto timer = call(1);
    EXPECT_EQ(timer.method, "setTimeout");
    // The timer's own event gets the same reply block, so more than four replies may arrive; the
    // fourth is the one compared.
    timer.callback->call(JSCallback::Event{"timeout", std::nullopt}, replies.block());
    auto all = replies.wait(4);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[3], (Reply{std::nullopt, Value("rejected")}));
    EXPECT_TRUE(takeExceptions().empty());
}

TEST_F(KolvaneAPIScriptTest, InitRunsTheDefaultExportAndAnswersOnce) {
    struct Case {
        std::string name;
        std::string entry;
        std::optional<std::string> error; // absent: success
        // An error with a position in the command's script is shown as an exception too.
        std::optional<std::string> shown = std::nullopt;
    };
    const std::string entry = kEntry.absoluteString();
    // Columns count from one and point at the parenthesis after the error's class: in
    // "exports.default = () => { throw new TypeError(" that is character 46, and the longer async
    // entry puts it at 60. The thrown values that are not errors have no position and are not
    // shown as exceptions.
    const std::vector<Case> cases = {
        {"module.exports", "module.exports = {default: () => { globalThis.ran = Kolvane.environment.extensionName; }};",
         std::nullopt},
        {"exports", "exports.default = async function () { globalThis.ran = 'ext'; };", std::nullopt},
        {"thrown error", "exports.default = () => { throw new TypeError('boom'); };", "boom",
         "TypeError: boom [" + entry + " 1:46]"},
        {"rejection", "exports.default = async () => { await null; throw new Error('later'); };", "later",
         "Error: later [" + entry + " 1:60]"},
        {"thrown text", "exports.default = () => { throw 'plain'; };", "plain"},
        {"thrown symbol", "exports.default = () => { throw Symbol('s'); };", "Symbol(s)"},
        // Describing these runs code of theirs that throws in turn.
        {"thrown object whose toString throws",
         "exports.default = () => { throw { toString() { throw new Error('inner'); } }; };",
         "A thrown value that cannot be described"},
        {"thrown object whose message getter throws",
         "exports.default = async () => { throw { get message() { throw 1; } }; };", "[object Object]"},
        {"thrown proxy whose traps throw",
         "const trap = () => { throw new Error('trap'); };"
         "exports.default = () => { throw new Proxy({}, {get: trap, getPrototypeOf: trap, has: trap,"
         " ownKeys: trap, getOwnPropertyDescriptor: trap}); };",
         "A thrown value that cannot be described"},
        {"error whose message is an object that cannot be described",
         "exports.default = () => { const e = new Error(); e.message = { toString() { throw 1; } }; throw e; };",
         "A thrown value that cannot be described", "Error [" + entry + " 1:46]"},
        {"no default export", "module.exports = {other: 1};", "The command's script has no default export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same context runs every case, as when a command is loaded again.
        load(c.entry);
        // Cleared because the global outlives a case: a "ran" left by an earlier success would
        // otherwise pass for the present one.
        evaluate("globalThis.ran = undefined;");
        auto outcomes = init();
        ASSERT_EQ(outcomes.size(), 1u);
        std::vector<std::string> shown;
        for (const auto& exception : takeExceptions())
            shown.push_back(exception.debugDescription());
        EXPECT_EQ(shown, c.shown ? std::vector{*c.shown} : std::vector<std::string>{});
        if (c.error) {
            ASSERT_FALSE(outcomes[0]);
            EXPECT_EQ(outcomes[0].error().errorDescription(), *c.error);
        } else {
            ASSERT_TRUE(outcomes[0]) << outcomes[0].error().errorDescription();
            EXPECT_EQ(text("ran"), "ext");
        }
    }
}

TEST_F(KolvaneAPIScriptTest, InitStoresTheEnvironmentForTheCommand) {
    load("const kolvane = require('kolvane-commands');"
         "exports.default = () => kolvane.call('debug', 'log', {text: kolvane.environment.commandName});");
    // Held by a shared pointer because the engine keeps the callback and runs it after this call
    // has returned.
    auto outcomes = std::make_shared<std::vector<bool>>();
    engine->call("KolvaneCommand", "init", {Value(ValueMap{{"commandName", "search"}})},
                 [outcomes](auto outcome) { outcomes->push_back(outcome.has_value()); });
    EXPECT_EQ(call(0).arguments, (ValueMap{{"text", "search"}}));
    // The command's promise waits for the host's answer.
    EXPECT_TRUE(outcomes->empty());
    // An empty optional is an answer without a value, which still counts as success and lets the
    // command's promise resolve.
    call(0).completion->completion(std::optional<Value>());
    EXPECT_TRUE(test::waitFor([&] { return outcomes->size() == 1; }));
    EXPECT_TRUE(outcomes->at(0));
}

} // namespace
} // namespace kolvane
