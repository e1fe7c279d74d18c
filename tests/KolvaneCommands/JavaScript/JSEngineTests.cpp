/*
 * Exercises JSEngine from both sides: scripts calling native code through __KolvaneAPI__, and
 * native code calling script functions through call(). The fixture installs handlers that record
 * bridge calls, exceptions and error reports, and each test runs scripts and then inspects those
 * lists. Further tests cover the translation of script positions through source maps, use from
 * several threads, and the release of the engine. The last group runs a real command against the
 * built API script twice, with and without a warm-up, and compares what it sends.
 */
#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "SourceMapFixtures.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kolvane {
namespace {

using Location = JSException::Location;
using End = JSException::Location::End;

// The two scripts need different URLs, because the engine treats a position in the API script
// differently from one in the command's entry script.
const URL kAPI = *URL::parse("file:///bundle/api/index.js");
const URL kEntry = *URL::parse("file:///ext/search.js");

// One call of the bridge as the API handler received it.
struct BridgeCall {
    std::string nameSpace;
    std::string method;
    ValueMap arguments;
    std::shared_ptr<JSCallback> callback;
    std::shared_ptr<JSCallback> completion;
};

// An engine whose API handler and exception handler record what reaches them.
class JSEngineTest : public testing::Test {
  protected:
    // The handlers capture the fixture and take its mutex, since some tests run scripts on other
    // threads and the lists would otherwise be changed concurrently.
    void SetUp() override {
        engine->setExceptionHandler([this](const JSException& exception) {
            std::lock_guard lock(mutex);
            exceptions.push_back(exception);
        });
        engine->setAPIHandler([this](const std::string& nameSpace, const std::string& method, const ValueMap& arguments,
                                     std::shared_ptr<JSCallback> callback, std::shared_ptr<JSCallback> completion) {
            std::lock_guard lock(mutex);
            calls.push_back({nameSpace, method, arguments, std::move(callback), std::move(completion)});
        });
        Reporting::setHandler([this](const Reporting::Kind& kind) {
            // Reports of other kinds are passed over, so the tests can compare the list with the
            // exact error texts they expect.
            if (auto* report = std::get_if<Reporting::ErrorReport>(&kind)) {
                std::lock_guard lock(mutex);
                reports.push_back(report->error.errorDescription());
            }
        });
    }
    // The reporting handler does not belong to the engine and would outlive this test while still
    // pointing at the fixture.
    void TearDown() override { Reporting::setHandler(nullptr); }

    JSValue evaluate(std::string_view script) { return engine->jsContext()->evaluateScript(script, "file:///t.js"); }
    std::string text(std::string_view script) { return evaluate(script).toString().value_or("<none>"); }
    // Empties the list while returning it, so each check sees just the exceptions raised since the
    // previous one.
    std::vector<JSException> takeExceptions() {
        std::lock_guard lock(mutex);
        return std::exchange(exceptions, {});
    }

    std::shared_ptr<JSEngine> engine = JSEngine::make("ext.search");
    std::mutex mutex;
    std::vector<BridgeCall> calls;       // guarded by mutex
    std::vector<JSException> exceptions; // guarded by mutex
    std::vector<std::string> reports;    // guarded by mutex
};

TEST_F(JSEngineTest, NamesItsContextAfterTheCommand) {
    EXPECT_EQ(engine->jsContext()->name(), "ext.search");
    // An engine made without a name leaves its context unnamed instead of giving it an empty or
    // default name.
    EXPECT_EQ(JSEngine::make(std::nullopt)->jsContext()->name(), std::nullopt);
}

TEST_F(JSEngineTest, BridgeCallsReachTheAPIHandler) {
    // The bridge takes namespace, method, arguments, callback, the callback's information, and
    // completion, in that order. The second call passes information without a callback, and the
    // third leaves its arguments and information undefined.
    evaluate("globalThis.events = []; globalThis.answers = [];"
             "__KolvaneAPI__('ui', 'render', {model: {title: 'A'}}, e => events.push(e), {view: 1},"
             "               r => answers.push(r));"
             "__KolvaneAPI__('app', 'hideHUD', null, null, {ignored: true}, undefined);"
             "__KolvaneAPI__('fs', 'read', undefined, () => 0, undefined, () => 0);");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].nameSpace, "ui");
    EXPECT_EQ(calls[0].method, "render");
    EXPECT_EQ(calls[0].arguments, (ValueMap{{"model", ValueMap{{"title", "A"}}}}));
    EXPECT_TRUE(calls[0].callback->hasFunction());
    EXPECT_EQ(calls[0].callback->info(), (ValueMap{{"view", 1}}));
    EXPECT_TRUE(calls[0].completion->hasFunction());
    // The fifth argument belongs to the callback alone, so the completion has no information.
    EXPECT_EQ(calls[0].completion->info(), ValueMap{});

    // Null or undefined arguments and information arrive empty; a missing callback drops its information.
    EXPECT_EQ(calls[1].arguments, ValueMap{});
    EXPECT_FALSE(calls[1].callback->hasFunction());
    EXPECT_EQ(calls[1].callback->info(), ValueMap{});
    EXPECT_FALSE(calls[1].completion->hasFunction());
    EXPECT_EQ(calls[2].arguments, ValueMap{});
    EXPECT_EQ(calls[2].callback->info(), ValueMap{});

    // The wrappers reach the functions the JavaScript passed.
    calls[0].completion->completion(std::optional<Value>(7));
    calls[0].callback->call(JSCallback::Event{"submit", Value("x")}, nullptr);
    EXPECT_EQ(
        text("JSON.stringify([answers, events])"),
        R"([[{"success":true,"value":7}],[{"success":true,"value":{"type":"submit","data":"x","completion":null}}]])");
    EXPECT_TRUE(takeExceptions().empty());
}

TEST_F(JSEngineTest, ArgumentsThatCannotCrossAreATypeErrorOfTheCaller) {
    // The object refers to itself, so it has no finite native form. The error is thrown at the
    // script's call, where its own catch can handle it, and the API handler is not reached.
    // Without an error the text would be "passed".
    EXPECT_EQ(text("try { const a = {}; a.self = a; __KolvaneAPI__('ns', 'm', a, null, {}, null); 'passed' }"
                   "catch (e) { e.name }"),
              "TypeError");
    EXPECT_TRUE(calls.empty());
}

TEST_F(JSEngineTest, RequireResolvesOnlyTheKolvaneModule) {
    evaluate("globalThis.Kolvane = {marker: 1};");
    EXPECT_EQ(text("require('kolvane-commands') === Kolvane"), "true");
    // The match is exact, including case and the absence of a subpath. The empty string leads to
    // require() without an argument, and 42 tests a name that is no text.
    for (auto name : {"'react'", "'kolvane-commands/x'", "'Kolvane-Commands'", "", "42"})
        EXPECT_EQ(text("typeof require(" + std::string(name) + ")"), "undefined") << name;
    // Before any script stores Kolvane, the module reads as undefined.
    auto fresh = JSEngine::make("fresh");
    fresh->setAPIHandler(nullptr);
    EXPECT_EQ(fresh->jsContext()->evaluateScript("typeof require('kolvane-commands')").toString(), "undefined");
}

TEST_F(JSEngineTest, SettingTheAPIHandlerAgainReplacesTheBridge) {
    std::vector<std::string> second;
    // The fixture's handler is already in place, so its empty list shows that a call goes to the
    // latest handler and not to both.
    engine->setAPIHandler([&](const std::string& nameSpace, const std::string&, const ValueMap&, auto, auto) {
        second.push_back(nameSpace);
    });
    evaluate("__KolvaneAPI__('net', 'fetch', {}, null, {}, null)");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(second, std::vector<std::string>{"net"});
}

TEST_F(JSEngineTest, CallDecodesEveryResultObject) {
    struct Case {
        std::string_view answer;
        // Two levels of optional separate three outcomes: the outer one is absent for a failure,
        // the inner one is absent for a success without a value, and a null Value stands for a
        // success whose value is null.
        std::optional<std::optional<Value>> value; // absent: a failure
        std::string error;
    };
    // A missing error and an Error object both give a failure with an empty description, while a
    // malformed answer gives a failure with a text of its own.
    const Case cases[] = {
        {"{success: true, value: {a: [1]}}", std::optional<Value>(ValueMap{{"a", ValueList{1}}}), ""},
        {"{success: true}", std::optional<Value>(), ""},
        {"{success: true, value: null}", std::optional<Value>(Value()), ""},
        {"{success: false, error: 'boom'}", std::nullopt, "boom"},
        {"{success: false}", std::nullopt, ""},
        {"{success: false, error: new Error('hidden')}", std::nullopt, ""},
        {"{success: 'yes'}", std::nullopt, "Invalid result object"},
        {"{value: 1}", std::nullopt, "Invalid result object"},
        {"42", std::nullopt, "Invalid result object"},
        {"undefined", std::nullopt, "Invalid result object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The result function arrives after the listed arguments, so answer(input, result)
        // receives 21 and then the function. It answers through result and also returns 21 * 2 =
        // 42, which proves that the return value and the answer are separate channels.
        evaluate("globalThis.Probe = {answer(input, result) { result(" + std::string(c.answer) +
                 "); return input * 2; }};");
        std::vector<Result<std::optional<Value>>> outcomes;
        auto returned =
            engine->call("Probe", "answer", {Value(21)}, [&](auto outcome) { outcomes.push_back(outcome); });
        EXPECT_EQ(returned, Value(42));
        // Checked before indexing: the answer came during the call, and each case has to complete
        // exactly once.
        ASSERT_EQ(outcomes.size(), 1u);
        if (c.value) {
            ASSERT_TRUE(outcomes[0]);
            EXPECT_EQ(*outcomes[0], *c.value);
        } else {
            ASSERT_FALSE(outcomes[0]);
            EXPECT_EQ(outcomes[0].error().errorDescription(), c.error);
        }
    }
}

TEST_F(JSEngineTest, EveryAnswerCompletesAndLaterAnswersMayComeFromAnotherThread) {
    // The script answers once right away and keeps the function, so later answers can be sent
    // after call() has returned.
    evaluate("globalThis.Later = {start(result) { globalThis.answer = result; result({success: true, value: 1}); }};");
    std::mutex outcomesMutex;
    std::vector<Value> outcomes;
    engine->call("Later", "start", {}, [&](auto outcome) {
        std::lock_guard lock(outcomesMutex);
        // Flattens each outcome to one value, so that successes and failures can be compared in a
        // single ordered list.
        outcomes.push_back(outcome ? outcome->value_or(Value("none")) : Value(outcome.error().errorDescription()));
    });
    // The thread holds its own reference to the context. Joining it at once guarantees that both
    // later answers are in before the list is read, and fixes their order after the first.
    std::thread([context = engine->jsContext()] {
        context->evaluateScript("answer({success: true, value: 2}); answer({success: false, error: 'again'});");
    }).join();
    std::lock_guard lock(outcomesMutex);
    EXPECT_EQ(outcomes, (std::vector<Value>{Value(1), Value(2), Value("again")}));
}

TEST_F(JSEngineTest, CallingWhatIsNotAFunctionIsATypeError) {
    evaluate("globalThis.Half = {notAMethod: 3};");
    bool completed = false;
    // Covers an object that does not exist, an object without the method, and a member that is the
    // number 3. The completion is never run for these, so a caller learns of the failure from the
    // absent return value and the exception handler.
    for (auto [object, method] : {std::pair{"Missing", "init"}, {"Half", "init"}, {"Half", "notAMethod"}}) {
        SCOPED_TRACE(std::string(object) + "." + method);
        EXPECT_EQ(engine->call(object, method, {}, [&](auto) { completed = true; }), std::nullopt);
        auto thrown = takeExceptions();
        ASSERT_EQ(thrown.size(), 1u);
        EXPECT_EQ(thrown[0].name, "TypeError");
    }
    EXPECT_FALSE(completed);
}

TEST_F(JSEngineTest, ExceptionsOfTheEntryScriptAreTranslated) {
    // Generated (1, 0) -> (1, 0), (1, 10) -> (1, 5), (2, 0) -> (3, 0) of src/index.ts.
    const auto map = test::sourceMapJSON("AAAA,UAAK;AAEL");
    auto entry = test::scriptWithInlineMap(map, "var ok = 1;\nthrow new TypeError('x is not a function');\n");
    // The API script throws on purpose, and the entry script must run nonetheless: two exceptions
    // are expected, in the order of the scripts.
    engine->setSources(kAPI, "var api = 1;\nnull.crash;\n", kEntry, entry);

    auto thrown = takeExceptions();
    ASSERT_EQ(thrown.size(), 2u);
    // A position inside the API script with no call of the command's on the stack
    // tells the command's author nothing: there is none.
    EXPECT_EQ(thrown[0].name, "TypeError");
    EXPECT_EQ(thrown[0].location, std::nullopt);
    EXPECT_EQ(thrown[0].stack, std::nullopt);

    EXPECT_EQ(thrown[1].name, "TypeError");
    EXPECT_EQ(thrown[1].message, "x is not a function");
    ASSERT_TRUE(thrown[1].location);
    EXPECT_EQ(thrown[1].location->source, "src/index.ts");
    EXPECT_EQ(thrown[1].location->line, 3);
    EXPECT_EQ(thrown[1].location->end, std::nullopt);
    EXPECT_TRUE(reports.empty());

    // Later exceptions of the entry script, from a call into it, reuse the map.
    evaluate("globalThis.Run = {it() { return later(); }};");
    engine->setSources(kAPI, "", kEntry,
                       test::scriptWithInlineMap(map, "function later() {\n throw new Error('later'); }\n"));
    // Discards whatever loading the scripts raised, so the next check sees the exception of the
    // call alone.
    takeExceptions();
    engine->call("Run", "it", {}, nullptr);
    thrown = takeExceptions();
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].message, "later");
    ASSERT_TRUE(thrown[0].location);
    EXPECT_EQ(thrown[0].location->source, "src/index.ts");
    EXPECT_EQ(thrown[0].location->line, 3);
}

TEST_F(JSEngineTest, AnEntryScriptWithoutAMapKeepsItsPositionsAndIsTriedAgain) {
    engine->setSources(kAPI, "", kEntry, "var a = 1;\nthrow new Error('plain');\n");
    engine->setSources(kAPI, "", kEntry, "var a = 2;\n\nthrow new Error('again');\n");
    auto thrown = takeExceptions();
    ASSERT_EQ(thrown.size(), 2u);
    // The column is copied from the result itself, so the test fixes the URL and the line but not
    // where within the line the engine sees the throw.
    EXPECT_EQ(thrown[0].location, (Location{kEntry.absoluteString(), 2, thrown[0].location->column, {}}));
    EXPECT_EQ(thrown[1].location->line, 3);
    // One report for each of the two scripts: failing to find a map the first time does not stop
    // the next attempt.
    EXPECT_EQ(reports, (std::vector<std::string>{"Source map data couldn't be extracted from generated code",
                                                 "Source map data couldn't be extracted from generated code"}));
}

TEST_F(JSEngineTest, AnUnhandledRejectionIsReportedLikeAnException) {
    // Generated (2, 0) -> (3, 0) of src/index.ts.
    const auto map = test::sourceMapJSON("AAAA,UAAK;AAEL");
    engine->setSources(kAPI, "", kEntry,
                       test::scriptWithInlineMap(map, "var ok = 1;\nPromise.reject(new RangeError('forgotten'));\n"));
    auto thrown = takeExceptions();
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].name, "RangeError");
    EXPECT_EQ(thrown[0].message, "forgotten");
    ASSERT_TRUE(thrown[0].location);
    EXPECT_EQ(thrown[0].location->source, "src/index.ts");
    EXPECT_EQ(thrown[0].location->line, 3);

    // Handled before the turn's promise jobs have all run: never reported.
    evaluate("{ const p = Promise.reject(new Error('late')); Promise.resolve().then(() => p.catch(() => {})); }");
    EXPECT_TRUE(takeExceptions().empty());
    // The rejection value is a string and not an Error, so there is no name to show and the text
    // reads "Uncaught: plain".
    evaluate("Promise.reject('plain');");
    thrown = takeExceptions();
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].debugDescription(), "Uncaught: plain");
}

TEST_F(JSEngineTest, AFailureAnswerShowsWhereTheCommandFailed) {
    // Generated (2, 0) -> (3, 0) of src/index.ts.
    const auto map = test::sourceMapJSON("AAAA,UAAK;AAEL");
    engine->setSources(kAPI, "", kEntry,
                       test::scriptWithInlineMap(map,
                                                 "globalThis.Run = {\n"
                                                 "it(done) { done({success: false, error: 'no'}, new Error('no')); },\n"
                                                 "text(done) { done({success: false, error: 'no'}, 'no'); },\n"
                                                 "ok(done) { done({success: true}, new Error('unused')); } };\n"));
    struct Case {
        std::string method;
        bool succeeds;
        std::optional<JSException::Location> shown;
    };
    const Case cases[] = {
        {"it", false, JSException::Location{"src/index.ts", 3, 1, {}}},
        // No position: the answer's text says all there is.
        {"text", false, std::nullopt},
        {"ok", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        std::optional<Result<std::optional<Value>>> outcome;
        engine->call("Run", c.method, {}, [&](Result<std::optional<Value>> result) { outcome = std::move(result); });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->has_value(), c.succeeds);
        // The caller receives the failure's text whether or not a position was found; the
        // exception handler gets the located copy in addition.
        if (!c.succeeds) {
            EXPECT_EQ(outcome->error().localizedDescription(), "no");
        }
        auto thrown = takeExceptions();
        ASSERT_EQ(thrown.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(thrown[0].message, "no");
            EXPECT_EQ(thrown[0].location, c.shown);
        }
    }
}

TEST_F(JSEngineTest, WithoutAnExceptionHandlerExceptionsAreDropped) {
    // Replaces the fixture's recording handler with none, so the empty list below shows that the
    // old handler is no longer used.
    engine->setExceptionHandler(nullptr);
    EXPECT_FALSE(engine->exceptionHandler());
    evaluate("throw new Error('dropped')");
    EXPECT_TRUE(takeExceptions().empty());
    // The context keeps no exception of its own either: the engine took it.
    EXPECT_TRUE(engine->jsContext()->exception().isEmpty());
}

TEST_F(JSEngineTest, ExceptionsFromSeveralThreadsAllArrive) {
    evaluate("globalThis.fail = n => { throw new RangeError('n' + n); };");
    // Each thread throws numbers from its own range, t * 25 up to t * 25 + 24, which makes 100
    // exceptions in total.
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                engine->call("globalThis", "fail", {Value(t * kEach + i)}, nullptr);
        });
    // Handlers are swapped while exceptions arrive; every exception reaches one of them.
    std::atomic<int> other = 0;
    for (int i = 0; i < 20; ++i) {
        // This handler refers to a local counter, so the round ends by installing the recording
        // one again. After the last round the engine holds a handler that depends on the fixture
        // alone.
        engine->setExceptionHandler([&](const JSException&) { ++other; });
        engine->setExceptionHandler([this](const JSException& exception) {
            std::lock_guard lock(mutex);
            exceptions.push_back(exception);
        });
    }
    // The threads must be finished before counting. How the 100 exceptions divide between the two
    // handlers depends on timing, so just their sum is fixed.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(static_cast<int>(takeExceptions().size()) + other.load(), kThreads * kEach);
}

// What a command sends when it runs in an engine whose machine was warmed up (or
// not) before the API script was prepared in it, answering each call with nothing.
std::vector<std::pair<std::string, Value>> sentByACommand(bool warmUp) {
    const auto apiPath =
        std::filesystem::path(KOLVANE_TEST_BINARY_DIR) / "bin/KolvaneCommands_KolvaneCommands.bundle/api/index.js";
    const auto api = std::make_shared<const std::string>(test::readFile(apiPath));
    const auto apiURL = URL::fileURL(apiPath);
    // What it sees of its context, then a list with handlers, rendered and re-rendered, and a toast.
    constexpr std::string_view kCommand = R"(
        const kolvane = require("kolvane-commands");
        exports.default = async () => {
            __KolvaneAPI__("debug", "log", {
                globals: Object.getOwnPropertyNames(globalThis).join(),
                objectPrototype: Object.getOwnPropertyNames(Object.prototype).join(),
                exports: Object.keys(module.exports).join(),
                environment: JSON.stringify(kolvane.environment),
            }, null, {}, null);
            const view = kolvane.createView((state, view) => kolvane.List({
                onSearchTextChange: (query) => view.setState({ query }),
                items: [kolvane.List.Item({ id: "a", title: "A " + state.query,
                    actions: kolvane.ActionPanel({ items: [kolvane.Action({ title: "Go", onAction() {} })] }) })],
            }), { query: "" });
            await view.render();
            await view.setState({ query: "b" });
            await kolvane.showToast({ title: "shown" });
        };)";
    auto engine = JSEngine::make("ext.search");
    std::vector<std::pair<std::string, Value>> sent;
    // Completions are collected and not answered inside the handler, so the command does not
    // continue while its own bridge call is still running.
    std::vector<std::shared_ptr<JSCallback>> waiting;
    engine->setExceptionHandler(
        [&sent](const JSException& exception) { sent.emplace_back("exception", Value(exception.debugDescription())); });
    engine->setAPIHandler([&](const std::string& nameSpace, const std::string& method, ValueMap arguments,
                              std::shared_ptr<JSCallback>, std::shared_ptr<JSCallback> completion) {
        sent.emplace_back(nameSpace + "." + method, Value(std::move(arguments)));
        waiting.push_back(std::move(completion));
    });
    // Nothing of the warm-up reaches the engine's own handlers.
    if (warmUp) {
        EXPECT_TRUE(engine->warmUp(apiURL, *api));
    }
    // Checked before the API script is prepared, so that anything recorded up to here could come
    // from the warm-up alone.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(engine->prepareAPI(apiURL, api));
    // The same handler is installed once more after the preparation, which replaces the bridge the
    // earlier one set up; the command then runs with a bridge as new in the warmed engine as in
    // the other.
    engine->setAPIHandler([&](const std::string& nameSpace, const std::string& method, ValueMap arguments,
                              std::shared_ptr<JSCallback>, std::shared_ptr<JSCallback> completion) {
        sent.emplace_back(nameSpace + "." + method, Value(std::move(arguments)));
        waiting.push_back(std::move(completion));
    });
    engine->setSources(apiURL, *api, kEntry, kCommand);
    engine->call("KolvaneCommand", "init", {Value(ValueMap{{"extensionName", "ext"}, {"commandName", "search"}})},
                 [&sent](const Result<std::optional<Value>>& result) {
                     sent.emplace_back("answer", Value(result.has_value()));
                 });
    // Answering lets the command go on and push further completions, so the list is emptied first
    // and new entries wait for the next round. The limit of 10 rounds ends the loop even if the
    // command never stops calling.
    for (int turn = 0; turn < 10 && !waiting.empty(); ++turn) {
        for (const auto& completion : std::exchange(waiting, {}))
            completion->completion(std::nullopt);
    }
    return sent;
}

TEST(JSEngineWarmUp, LeavesNothingThatACommandCanSeeOrSend) {
    const auto warmed = sentByACommand(true);
    const auto plain = sentByACommand(false);
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(warmed.size(), plain.size());
    for (std::size_t index = 0; index < plain.size(); ++index) {
        SCOPED_TRACE(plain[index].first);
        EXPECT_EQ(warmed[index].first, plain[index].first);
        // Compared as JSON, so a failure prints readable text for the two sides.
        EXPECT_EQ(warmed[index].second.toJSON(), plain[index].second.toJSON());
    }
    std::vector<std::string> kinds;
    for (const auto& [kind, value] : plain)
        kinds.push_back(kind);
    // Matching runs alone would also pass if both had failed alike, so the expected sequence is
    // spelled out. The answer to init comes before the second render, because that render waits
    // for the completion of the first, which is answered after the call has returned.
    EXPECT_EQ(kinds, (std::vector<std::string>{"debug.log", "ui.render", "answer", "ui.render", "app.showToast"}));
}

TEST_F(JSEngineTest, TheEngineEndsWithItsLastReference) {
    // Sets up references that could keep the engine alive: a completion stored in a script global,
    // an entry script that has thrown, and script functions wrapped for the API handler.
    evaluate("globalThis.Keep = {start(result) { globalThis.kept = result; }};");
    engine->setSources(kAPI, "var x = 1;", kEntry, "throw new Error('e');");
    engine->call("Keep", "start", {}, [](auto) {});
    evaluate("__KolvaneAPI__('a', 'b', {}, () => 0, {}, () => 0)");
    // Taken before the reset, since afterwards there is no engine left to ask for its context.
    std::weak_ptr<JSEngine> weak = engine;
    std::weak_ptr<JSContext> context = engine->jsContext();
    // The recorded calls hold callbacks made from the context's functions, so they are let go
    // first. What is left is the fixture's reference, and dropping it must release both the engine
    // and the context, even though the script still holds the completion.
    calls.clear();
    engine.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(context.expired());
}

} // namespace
} // namespace kolvane
