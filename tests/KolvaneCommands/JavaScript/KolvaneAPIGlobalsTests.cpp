/*
 * Checks the globals that the API script gives a command: console, timers, fetch, Headers and
 * Response. The test plays the launcher: an evaluated expression makes calls, which are read by
 * index, answered through their completion and given events through their callback. These two
 * paths are separate, and many cases here are about their order, such as an event that comes
 * before the answer with the identifier. Outcomes are stored in script globals and read back as
 * text, and recorded call counts show that nothing more was sent.
 */
#include "KolvaneAPIScriptFixture.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::KolvaneAPIScriptTest;

Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

class KolvaneAPIGlobalsTest : public KolvaneAPIScriptTest {
  protected:
    // The command itself is empty: loading it sets up the API's globals, and the tests then
    // evaluate their own code against them. Call indexes in the tests start at 0 because this
    // makes no calls.
    void SetUp() override {
        KolvaneAPIScriptTest::SetUp();
        load("");
    }
    // Settles the call itself, which for a timer or request carries the launcher's identifier. A
    // null optional stands for an answer without a value.
    void answer(const BridgeCall& made, std::optional<Value> value) { made.completion->completion(std::move(value)); }
    // Delivers the timer's event. It is independent of answer(), so a test can send the two in
    // either order.
    void fire(const BridgeCall& made) { made.callback->call(JSCallback::Event{"timeout", std::nullopt}, nullptr); }
    // The calls made from `from` on, by method.
    std::vector<std::string> methodsSince(std::size_t from) {
        // The recorded calls are shared with the code that receives them, so they are read under
        // the fixture's mutex.
        std::lock_guard lock(mutex);
        std::vector<std::string> methods;
        for (auto index = from; index < calls.size(); ++index) {
            methods.push_back(calls[index].nameSpace + "." + calls[index].method);
        }
        return methods;
    }
};

TEST_F(KolvaneAPIGlobalsTest, ConsoleWritesToTheCommandsLogAtEachLevel) {
    struct Case {
        std::string expression;
        std::string arguments;
    };
    // In the format string %d keeps 42.5 while %i cuts 7.9 to 7, %% gives one percent sign, and
    // the unused 'more' is appended after a space. A '%s' among the later arguments is plain text.
    // Four nested arrays print the innermost as [Array], a cycle prints as [Circular], and an
    // object that throws while being inspected still gives a line.
    const std::vector<Case> cases = {
        // One text, formatted as other JavaScript runtimes format console's arguments.
        {"console.log('a', 1, {b: [true]})", R"({"level": "debug", "message": ["a 1 { b: [ true ] }"]})"},
        {"console.debug()", R"({"level": "debug", "message": []})"},
        {"console.info('i')", R"({"level": "info", "message": ["i"]})"},
        {"console.warn('w', null, undefined)", R"({"level": "warn", "message": ["w null undefined"]})"},
        {"console.log('%s is %d, %i%%', 'Ann', 42.5, 7.9, 'more')",
         R"({"level": "debug", "message": ["Ann is 42.5, 7% more"]})"},
        {"console.log('%o and %j', {a: 'x'}, {a: 'x'}, '%s')",
         R"({"level": "debug", "message": ["{ a: 'x' } and {\"a\":\"x\"} %s"]})"},
        {"console.log(new Map([['k', [1, 'v']]]), new Set([1]), [[[[0]]]], -0, 5n)",
         R"({"level": "debug", "message": ["Map(1) { 'k' => [ 1, 'v' ] } Set(1) { 1 } [ [ [ [Array] ] ] ] -0 5n"]})"},
        {"class Point { constructor() { this.x = 1; } } const c = {p: new Point()}; c.self = c; console.log(c)",
         R"({"level": "debug", "message": ["{ p: Point { x: 1 }, self: [Circular] }"]})"},
        {"console.log(function f() {}, Symbol('s'), new Proxy({}, {ownKeys() { throw 1; }}))",
         R"({"level": "debug", "message": ["[Function: f] Symbol(s) [unprintable object]"]})"},
        {"console.error(new TypeError('bad'))", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const auto before = callCount();
        EXPECT_EQ(text(c.expression), "undefined");
        auto made = call(before);
        EXPECT_EQ(made.nameSpace + "." + made.method, "debug.log");
        // Logging expects no events, so its callback slot holds no function.
        EXPECT_FALSE(made.callback->hasFunction());
        // An empty expectation marks the error case. Its text goes on with a stack that depends on
        // the engine, so just the first line is compared.
        if (c.arguments.empty()) {
            EXPECT_EQ(made.arguments.at("level"), Value("error"));
            auto* first = made.arguments.at("message").asList()->at(0).asString();
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->starts_with("TypeError: bad\n")) << *first;
        } else {
            EXPECT_EQ(Value(made.arguments), json(c.arguments));
        }
        // A failed log line is not the command's problem.
        made.completion->completion(std::unexpected(JSError("gone")));
    }
}

TEST_F(KolvaneAPIGlobalsTest, SetTimeoutRunsTheCallbackWithItsArgumentsWhenTheLauncherFires) {
    evaluate("globalThis.fired = [];"
             "globalThis.first = setTimeout((a, b) => fired.push(a + b), 10.9, 1, 2);"
             "globalThis.second = setTimeout(() => fired.push('second'));");
    // The script sees small numbers of the API's own at once, while the launcher's identifiers
    // arrive later in the answers. The API has to map one to the other.
    EXPECT_EQ(text("[first, second].join()"), "1,2");
    auto first = call(0);
    auto second = call(1);
    EXPECT_EQ(first.method, "setTimeout");
    // A delay is cut to a whole number, 10.9 to 10, and a missing one is 0.
    EXPECT_EQ(Value(first.arguments), json(R"({"milliseconds": 10})"));
    EXPECT_EQ(Value(second.arguments), json(R"({"milliseconds": 0})"));
    // Each timer has a slot of its own.
    EXPECT_TRUE(first.callback->hasFunction());
    EXPECT_FALSE(first.callback->info().empty());
    EXPECT_NE(first.callback->info(), second.callback->info());

    // The event can come before the answer that carries the launcher's identifier.
    fire(second);
    answer(second, Value("T-2"));
    answer(first, Value("T-1"));
    fire(first);
    // The order shows that the events decide, not the order of creation: "second" was fired first.
    // The 3 is 1 + 2, the extra arguments passed on to the callback.
    EXPECT_TRUE(waitForText("JSON.stringify(fired)", R"(["second",3])"));
    // A timer that has run needs no cancelling, so just the two setTimeout calls were made.
    EXPECT_EQ(callCount(), 2u);
}

TEST_F(KolvaneAPIGlobalsTest, ClearTimeoutCancelsAtTheLauncherWhetherOrNotItsIdentifierIsKnownYet) {
    evaluate("globalThis.fired = [];"
             "globalThis.known = setTimeout(() => fired.push('known'), 100);"
             "globalThis.unknown = setTimeout(() => fired.push('unknown'), 100);"
             "globalThis.done = setTimeout(() => fired.push('done'), 0);");
    auto known = call(0);
    auto unknown = call(1);
    auto done = call(2);
    answer(known, Value("T-1"));
    answer(done, Value("T-3"));
    fire(done);
    EXPECT_TRUE(waitForText("JSON.stringify(fired)", R"(["done"])"));

    // Four timers are cleared but one call follows at once. The second has no launcher identifier
    // yet, the third has already fired, and 12345 was not given out, so there is nothing to send
    // for them.
    evaluate("clearTimeout(known); clearTimeout(unknown); clearTimeout(done); clearTimeout(12345);");
    auto cancel = call(3);
    EXPECT_EQ(cancel.method, "clearTimeout");
    EXPECT_EQ(Value(cancel.arguments), json(R"({"id": "T-1"})"));
    // The second one's identifier comes later, and is cancelled then.
    answer(unknown, Value("T-2"));
    auto late = call(4);
    EXPECT_EQ(Value(late.arguments), json(R"({"id": "T-2"})"));
    // An event that was already under way does nothing.
    fire(known);
    fire(unknown);
    EXPECT_EQ(text("JSON.stringify(fired)"), R"(["done"])");
    // Two cancellations in total, one per timer that was still open: the finished timer and the
    // unknown number caused none.
    EXPECT_EQ(methodsSince(3), (std::vector<std::string>{"app.clearTimeout", "app.clearTimeout"}));
}

TEST_F(KolvaneAPIGlobalsTest, SetIntervalRepeatsUntilCleared) {
    // The callback clears its own interval on the second tick, while the API is in the middle of
    // handling that run.
    evaluate("globalThis.ticks = 0;"
             "globalThis.interval = setInterval(() => { ticks++; if (ticks === 2) clearInterval(interval); }, 0);");
    auto run = call(0);
    // An interval of 0 is raised to 1, unlike a timeout, which may be 0. Each run is a timeout of
    // its own at the launcher.
    EXPECT_EQ(Value(run.arguments), json(R"({"milliseconds": 1})"));
    answer(run, Value("T-1"));
    fire(run);
    EXPECT_TRUE(waitForText("ticks", "1"));
    auto next = call(1);
    EXPECT_EQ(next.method, "setTimeout");
    // Each run takes a new callback slot, so an event for an old run cannot be mistaken for the
    // current one.
    EXPECT_NE(next.callback->info(), run.callback->info());
    answer(next, Value("T-2"));
    fire(next);
    EXPECT_TRUE(waitForText("ticks", "2"));
    // The run started before the callback cleared the interval is cancelled.
    auto started = call(2);
    EXPECT_EQ(started.method, "setTimeout");
    // This run had no identifier when the interval was cleared, so the cancellation has to wait
    // for this answer and then names "T-3".
    answer(started, Value("T-3"));
    auto cancel = call(3);
    EXPECT_EQ(cancel.method, "clearTimeout");
    EXPECT_EQ(Value(cancel.arguments), json(R"({"id": "T-3"})"));
    // An event for the cancelled run must not tick again, even if it was sent before the
    // cancellation arrived.
    fire(started);
    EXPECT_EQ(text("ticks"), "2");
}

TEST_F(KolvaneAPIGlobalsTest, AnExceptionInATimerReachesTheHostAsUncaught) {
    expectNoExceptions = false;
    evaluate("setTimeout(function ring() { throw new RangeError('late failure'); }, 5);");
    auto run = call(0);
    answer(run, Value("T-1"));
    // The service hands the event a way to answer, though the launcher waits for none.
    Replies replies;
    run.callback->call(JSCallback::Event{"timeout", std::nullopt}, replies.block());
    // The failure is seen twice: as the error of the event's reply, with no value beside it, and
    // as an exception reported to the host. A change that handles one of them must not swallow the
    // other.
    EXPECT_EQ(replies.wait(1), (std::vector<Reply>{{std::nullopt, Value("late failure")}}));
    auto exceptions = takeExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].debugDescription().find("late failure"), std::string::npos);
}

class FetchTest : public KolvaneAPIGlobalsTest {
  protected:
    // Delivers the response as an event. The answer to the call itself carries just the request's
    // identifier.
    void respond(const BridgeCall& made, std::string_view data) {
        made.callback->call(JSCallback::Event{"dataTask", json(data)}, nullptr);
    }
};

TEST_F(FetchTest, SendsTheRequestAndResolvesWithAResponse) {
    evaluate("globalThis.outcome = 'pending';"
             "fetch('https://example.com/x', {method: 'post', headers: {'X-Token': 'a', 'Accept': 'text/plain'},"
             "                                 body: 'hi'})"
             "  .then(r => r.json().then(body => outcome = JSON.stringify([r.status, r.ok, r.url, r.statusText,"
             "     r.headers.get('content-type'), r.headers.get('missing'), body, r.bodyUsed])))"
             "  .catch(e => outcome = e.message);");
    auto made = call(0);
    EXPECT_EQ(made.nameSpace + "." + made.method, "net.resumeHTTPRequest");
    // The method is put in upper case and header names in lower case, and a text body is sent with
    // the type "text" and no content type added.
    EXPECT_EQ(Value(made.arguments), json(R"({"method": "POST", "url": "https://example.com/x",
        "headers": {"x-token": "a", "accept": "text/plain"}, "body": {"type": "text", "data": "hi"}})"));
    EXPECT_TRUE(made.callback->hasFunction());
    EXPECT_FALSE(made.callback->info().empty());
    answer(made, json(R"({"id": "R-1"})"));
    // The identifier alone must not settle the promise; the response comes with the event.
    EXPECT_EQ(text("outcome"), "pending");
    respond(made, R"({"data": "{\"n\": 1}", "headers": {"Content-Type": "application/json"}, "size": 8,
        "status": 201, "url": "https://example.com/final"})");
    // The address is the one the response names, not the one requested. The status text is empty
    // because the event has none, the lookup of 'content-type' ignores case, and a missing header
    // is null. The last entry is true because json() has already read the body by then.
    EXPECT_EQ(settled("outcome"), R"([201,true,"https://example.com/final","","application/json",null,{"n":1},true])");
}

TEST_F(FetchTest, RequestBodiesAndMethods) {
    struct Case {
        std::string expression;
        std::string arguments;
    };
    // Method, headers and body are left out or filled in by rule. The method defaults to GET, and
    // absent headers and bodies have no key at all. For fetch, an object or array body is sent as
    // JSON and adds a content type unless one was given, as with 'text/x'. The lower-level
    // function takes json directly, even a plain text, and adds no header.
    const std::vector<Case> cases = {
        {"fetch('http://127.0.0.1:1/')", R"({"method": "GET", "url": "http://127.0.0.1:1/"})"},
        {"fetch({url: 'http://h/'}, {method: 'delete'})", R"({"method": "DELETE", "url": "http://h/"})"},
        {"fetch('http://h/', {method: 'PUT', body: {q: [1, 'two']}})",
         R"({"method": "PUT", "url": "http://h/", "headers": {"content-type": "application/json"},
             "body": {"type": "json", "data": {"q": [1, "two"]}}})"},
        {"fetch('http://h/', {method: 'PATCH', headers: [['Content-Type', 'text/x']], body: [1]})",
         R"({"method": "PATCH", "url": "http://h/", "headers": {"content-type": "text/x"},
             "body": {"type": "json", "data": [1]}})"},
        {"fetch('http://h/', {method: 'options', headers: new Headers({A: '1'})})",
         R"({"method": "OPTIONS", "url": "http://h/", "headers": {"a": "1"}})"},
        {"Kolvane.net.resumeHTTPRequest({url: 'http://h/', json: 'text is JSON too'})",
         R"({"method": "GET", "url": "http://h/", "body": {"type": "json", "data": "text is JSON too"}})"},
    };
    // The requests are left unanswered, since what is checked here is the call that goes out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const auto before = callCount();
        evaluate(c.expression);
        EXPECT_EQ(Value(call(before).arguments), json(c.arguments));
    }
}

TEST_F(FetchTest, FailuresRejectWithTheLaunchersText) {
    evaluate("globalThis.failed = 'pending';"
             "fetch('http://user:secret@h:8/p?token=t#f').catch(e => failed = e instanceof Error && e.message);"
             "globalThis.invalid = 'pending';"
             "fetch('not a url?x').catch(e => invalid = e.message);"
             "globalThis.unreasoned = 'pending';"
             "fetch('https://h/').catch(e => unreasoned = e.message);");
    // The launcher's text, the transport's reason and the address without its secrets.
    auto failing = call(0);
    // The request starts normally, so this failure can only reach the script through the callback.
    answer(failing, json(R"({"id": "R-1"})"));
    failing.callback->call(
        std::unexpected(JSError(json(R"({"localized": "HTTP error", "debug": "D", "reason": "Could not connect."})"))),
        nullptr);
    // The message joins the localized text and the reason; the debug text is left out. The address
    // in parentheses loses its user information, query and fragment but keeps the port and path,
    // so credentials do not end up in a log.
    EXPECT_EQ(settled("failed"), "HTTP error: Could not connect. (http://h:8/p)");

    // A request that does not start reports its reason to the callback before the answer fails.
    auto invalid = call(1);
    invalid.callback->call(std::unexpected(JSError("Invalid HTTP request")), nullptr);
    invalid.completion->completion(std::unexpected(JSError("Invalid request")));
    // The first failure wins: the callback's text is shown, not the later one of the answer. An
    // address that cannot be parsed is still cut at its question mark.
    EXPECT_EQ(settled("invalid"), "Invalid HTTP request (not a url)");

    auto unreasoned = call(2);
    unreasoned.completion->completion(std::unexpected(JSError(json(R"({"localized": "HTTP error", "debug": "D"})"))));
    // The answer's failure rejects the promise even if no event ever came, and without a reason
    // the colon is left out as well.
    EXPECT_EQ(settled("unreasoned"), "HTTP error (https://h/)");
}

TEST_F(FetchTest, AnAbortedRequestRejectsAndIsCancelledAtTheLauncher) {
    evaluate("globalThis.outcomes = {};"
             "const record = name => e => outcomes[name] = e.name + ': ' + e.message;"
             "globalThis.known = new AbortController();"
             "fetch('http://h/known', {signal: known.signal}).then(() => outcomes.known = 'resolved',"
             "                                                     record('known'));"
             "globalThis.unknown = new AbortController();"
             "fetch('http://h/unknown', {signal: unknown.signal}).catch(record('unknown'));"
             "fetch('http://h/before', {signal: AbortSignal.abort()}).catch(record('before'));");
    auto knownCall = call(0);
    auto unknownCall = call(1);
    answer(knownCall, json(R"({"id": "R-1"})"));
    // At this point one request has its identifier and the other has not, so the abort has to
    // reject both at once but can cancel just the first.
    evaluate("known.abort(); unknown.abort(new Error('changed my mind'));");
    // The keys stand in the order of rejection: "before" is first because its signal was aborted
    // already. A reason given to abort() is passed through as it is; otherwise an AbortError is
    // made.
    EXPECT_TRUE(waitForText("JSON.stringify(outcomes)", R"({"before":"AbortError: The operation was aborted.",)"
                                                        R"("known":"AbortError: The operation was aborted.",)"
                                                        R"("unknown":"Error: changed my mind"})"));
    auto cancel = call(2);
    EXPECT_EQ(cancel.nameSpace + "." + cancel.method, "net.cancelHTTPRequest");
    EXPECT_EQ(Value(cancel.arguments), json(R"({"id": "R-1"})"));
    // The identifier of the other one comes later, and it is cancelled then.
    answer(unknownCall, json(R"({"id": "R-2"})"));
    EXPECT_EQ(Value(call(3).arguments), json(R"({"id": "R-2"})"));
    // A response that was already on its way changes nothing.
    respond(knownCall, R"({"data": "", "headers": {}, "size": 0, "status": 200, "url": "http://h/known"})");
    EXPECT_EQ(text("outcomes.known"), "AbortError: The operation was aborted.");
    // The request with the aborted signal made no call at all, neither to start nor to cancel: the
    // first two calls belong to the others, and two cancellations follow.
    EXPECT_EQ(methodsSince(2), (std::vector<std::string>{"net.cancelHTTPRequest", "net.cancelHTTPRequest"}));
}

TEST_F(FetchTest, TheAPIFunctionResolvesWithTheResponseAndItsIdentifier) {
    evaluate("globalThis.outcome = 'pending';"
             "Kolvane.net.resumeHTTPRequest({method: 'GET', url: 'http://h/', headers: {A: 'b'}})"
             "  .then(r => outcome = JSON.stringify(r));");
    auto made = call(0);
    answer(made, json(R"({"id": "R-9"})"));
    // A 404 is a response like any other and does not reject.
    respond(made, R"({"data": "body", "headers": {"A": "b"}, "size": -1, "status": 404, "url": "http://h/"})");
    // The plain function hands on the launcher's own fields, with the header's case and the size
    // of -1 unchanged, and adds the identifier from the answer. It does not build the Response
    // object that fetch gives.
    EXPECT_EQ(settled("outcome"),
              R"({"data":"body","headers":{"A":"b"},"size":-1,"status":404,"url":"http://h/","id":"R-9"})");
}

TEST_F(KolvaneAPIGlobalsTest, HeadersAndResponsesWorkWithoutTheLauncher) {
    // Header names are lowered and listed in alphabetical order, and a value appended under an
    // existing name is joined to it: '1' and '3' become "1, 3".
    EXPECT_EQ(text("const h = new Headers([['B', '1'], ['a', '2']]); h.append('b', '3');"
                   "JSON.stringify([...h, h.has('A'), h.get('B')])"),
              R"([["a","2"],["b","1, 3"],true,"1, 3"])");
    evaluate("globalThis.read = 'pending';"
             "const r = new Response('[1]', {status: 500});"
             "r.json().then(v => r.text().catch(e => read = [v, r.ok, r.status, e.message].join('|')));");
    // The body can be read once. The first read gives [1], which joins as "1", and the second
    // rejects with the text at the end. A status of 500 makes ok false.
    EXPECT_EQ(settled("read"), "1|false|500|The body has already been read");
    // These objects live entirely in the script, so using them must not send the launcher
    // anything.
    EXPECT_EQ(callCount(), 0u);
}

} // namespace
} // namespace kolvane
