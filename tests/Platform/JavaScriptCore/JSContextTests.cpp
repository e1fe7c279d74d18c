/*
 * Drives script contexts from native code and from scripts, and checks values, exceptions, time
 * limits, garbage collection, siblings and threads. The fixture makes a new context for each test
 * and installs a handler that collects exceptions, so a script that throws shows up twice: as an
 * empty result and as an entry in that list. Tests of lifetime give a native function a shared
 * token and watch it through a weak pointer, which expires once the function's callable is
 * destroyed. As the moment of a collection is not certain, they collect in a loop until a
 * condition holds.
 */
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/JavaScriptCore/ScriptStopMessage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

// Collects what reaches a context's exception funnel.
class JSContextTest : public testing::Test {
  protected:
    // The context is made with the fixture's members, before this runs. A failed make() therefore
    // ends the test here and not at the first use of a null pointer.
    void SetUp() override {
        ASSERT_TRUE(context);
        // The list keeps copies of the handles, so an exception can still be examined after the
        // script that threw it has ended.
        context->setExceptionHandler([this](JSContext&, const JSValue& exception) { exceptions.push_back(exception); });
    }

    // Gives each script the same source URL and leaves the first line at its default. Tests that
    // check positions call evaluateScript themselves.
    JSValue evaluate(std::string_view script) { return context->evaluateScript(script, "file:///ext/test.js"); }

    // toString() has no value when the conversion fails. The placeholder then makes the comparison
    // fail with readable text.
    std::string text(const JSValue& value) { return value.toString().value_or("<no text>"); }

    // A native function whose callable owns a token, so that tests can see when it is destroyed.
    // Out of line: the collector scans stacks conservatively, and a handle's bits left in the
    // test's own frame would keep the function alive.
    [[gnu::noinline]] JSValue makeTrackedFunction(std::weak_ptr<int>& released) {
        // The local pointer ends with this frame, which leaves the callable's copy as the only
        // owner. From then on released expires exactly when the callable is destroyed.
        auto token = std::make_shared<int>(1);
        released = token;
        return context->makeFunction([token](const JSContext::Call& call) -> JSContext::FunctionResult {
            return call.context.makeNumber(*token);
        });
    }

    // Once this returns, the property of the global object is what keeps the function reachable.
    [[gnu::noinline]] void installTrackedFunction(std::weak_ptr<int>& released) {
        context->globalObject().setProperty("tracked", makeTrackedFunction(released));
    }

    // The returned handle ends at once, so the function is garbage from the start, apart from bits
    // the collector may still find on the stack.
    [[gnu::noinline]] void dropTrackedFunction(std::weak_ptr<int>& released) { makeTrackedFunction(released); }

    // Collects with only the copy of the handle left, then hands it back in place of the original.
    [[gnu::noinline]] void collectWithACopy(std::unique_ptr<JSValue>& handle, const std::weak_ptr<int>& released) {
        // The copy must bring a protection of its own. If it leaned on the original's, the reset
        // on the next line would let one of the five collections free the function.
        auto copy = *handle;
        handle.reset();
        for (int round = 0; round < 5; ++round) {
            evaluate("for (let i = 0; i < 10000; i++) ({garbage: [i]});");
            context->collectGarbageNow();
        }
        EXPECT_FALSE(released.expired());
        EXPECT_EQ(copy.call().toNumber(), 1);
        // Moving hands the protection to the new handle and leaves the copy empty, which the last
        // check confirms.
        handle = std::make_unique<JSValue>(std::move(copy));
        EXPECT_TRUE(copy.isEmpty());
    }

    // The collector scans the stack conservatively: a dropped function may survive a few rounds.
    bool collectUntil(const std::function<bool()>& condition) {
        // The condition is asked before each round, so one that already holds costs no collection.
        // Fifty rounds bound the wait, and the final answer is asked once more after the last of
        // them.
        for (int round = 0; round < 50 && !condition(); ++round) {
            evaluate("for (let i = 0; i < 10000; i++) ({garbage: [i]});");
            context->collectGarbageNow();
        }
        return condition();
    }

    // Members are destroyed in reverse order, so the collected exceptions let go of their values
    // while this context still exists. Keep it declared before them.
    std::shared_ptr<JSContext> context = JSContext::make("Tests");
    std::vector<JSValue> exceptions;
};

// The service sets the engine up on one thread while another makes the first machine.
// Run alone (one test per process), the set-up really is the first use of the engine here.
TEST(JSContextSetUp, SetsUpBesideMachinesBeingMade) {
    std::vector<std::thread> threads;
    std::atomic<int> working = 0;
    // Indexes 0 and 2 set the engine up while 1 and 3 each make a machine and run a script, so
    // working must end at 2.
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([index, &working] {
            if (index % 2 == 0) {
                JSContext::setUpEngine();
                return;
            }
            auto context = JSContext::make();
            if (context &&
                context->evaluateScript("[1, 2, 3].map((n) => n * 2).join()", "file:///ext/setup.js").toString() ==
                    std::optional<std::string>("2,4,6"))
                ++working;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(working.load(), 2);
    // Setting up again after machines have been made must change nothing: the context made next
    // still evaluates.
    JSContext::setUpEngine();
    auto context = JSContext::make();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->evaluateScript("6 * 7", "file:///ext/setup.js").toNumber(), 42);
}

// Each machine made on a thread used to leave its timers and the tasks that free
// it on that thread's run loop, which nothing runs: a few hundred bytes of the C
// heap every time, kept for as long as the thread. Measured as the heap in use
// (the engine's own allocator is apart from it), over machines made and ended
// on one thread after a first round that fills what is made once per thread.
TEST(JSContextMachines, MachinesMadeAndEndedOnOneThreadLeaveNothingBehind) {
    // The bound at the end is 200 x 40 = 8,000 bytes. A loss of 330 bytes for each machine would
    // come to 66,000 and stand out clearly.
    constexpr std::size_t kMachines = 200;
    std::size_t before = 0;
    std::size_t after = 0;
    // The thread ends with the join below, so the test reads before and after without any further
    // synchronisation.
    std::thread([&] {
        auto makeAndEnd = [](std::size_t count) {
            for (std::size_t index = 0; index < count; ++index) {
                // The context ends with each turn of the loop, so this thread has one machine at a
                // time and each is taken down before the next is made.
                auto context = JSContext::make("machine");
                ASSERT_TRUE(context);
                EXPECT_EQ(context->evaluateScript("var o = {a: [1, 2, 3]}; o.a.length", "file:///m.js").toNumber(), 3);
            }
        };
        makeAndEnd(50);
        before = mallinfo2().uordblks;
        makeAndEnd(kMachines);
        after = mallinfo2().uordblks;
    }).join();
    if (before == 0) GTEST_SKIP() << "This build's allocator does not report the heap in use";
    // About 330 bytes a machine before; a little room for what other threads allocate meanwhile.
    EXPECT_LT(after > before ? after - before : 0, kMachines * 40) << "in use before: " << before;
}

TEST_F(JSContextTest, EvaluatesScriptsAndNamesTheContext) {
    EXPECT_EQ(evaluate("6 * 7").toNumber(), 42);
    EXPECT_EQ(text(evaluate("'a' + 'b'")), "ab");
    EXPECT_TRUE(evaluate("undefined").isUndefined());
    // A var at the top level becomes a property of the global object, and a property set from
    // native code is a global name for scripts. The lines below check both directions.
    evaluate("var answer = 42;");
    EXPECT_EQ(context->globalObject().property("answer").toNumber(), 42);
    EXPECT_TRUE(context->globalObject().setProperty("greeting", std::optional<Value>("hello")));
    EXPECT_EQ(text(evaluate("greeting + '!'")), "hello!");

    EXPECT_EQ(context->name(), "Tests");
    context->setName("Other");
    EXPECT_EQ(context->name(), "Other");
    // Without a value the name is taken away. It does not turn into an empty text.
    context->setName(std::nullopt);
    EXPECT_EQ(context->name(), std::nullopt);
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSContextTest, ScriptTextsBecomeTheirCharacters) {
    // Long ASCII stretches are widened as they are; whatever follows is decoded, a
    // malformed byte as U+FFFD.
    struct Case {
        std::string_view name;
        std::string literal; // the UTF-8 inside the script's quotes
        std::string expected;
        // The length as JavaScript counts it, in UTF-16 units. The four-byte character becomes a
        // surrogate pair, so 8 letters, 2 units and 2 letters make 12.
        double units;
    };
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz";
    // In the last case the three-byte sequence lacks its end, and each of its two bytes becomes a
    // U+FFFD of its own: 26 + 2 = 28. The single malformed byte before it gives one, and the z
    // after it also makes 28.
    const Case cases[] = {
        {"ASCII", ascii, ascii, 26},
        {"short", "ab", "ab", 2},
        {"two-byte letter after a long stretch", ascii + "\xC3\xA9", ascii + "\xC3\xA9", 27},
        {"two-byte letter first", "\xC3\xA9" + ascii, "\xC3\xA9" + ascii, 27},
        {"four bytes inside", "abcdefgh\xF0\x9F\x98\x80ij", "abcdefgh\xF0\x9F\x98\x80ij", 12},
        {"malformed byte after a long stretch", ascii + "\xFF" + "z", ascii + "\xEF\xBF\xBDz", 28},
        {"cut-off sequence at the end", ascii + "\xE2\x82", ascii + "\xEF\xBF\xBD\xEF\xBF\xBD", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(evaluate("'" + c.literal + "'")), c.expected);
        EXPECT_EQ(evaluate("'" + c.literal + "'.length").toNumber(), c.units);
    }
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSContextTest, ExceptionsCarryTheSourceURLAndLine) {
    auto result =
        context->evaluateScript("var a = 1;\n\nfunction f() { return null.x; }\nf();", "file:///ext/index.js", 10);
    EXPECT_TRUE(result.isEmpty());
    // The assertion ends the test when nothing was collected, because the next line takes the
    // first entry.
    ASSERT_EQ(exceptions.size(), 1u);
    const auto& exception = exceptions[0];
    EXPECT_EQ(text(exception.property("name")), "TypeError");
    // The wording of this message is the engine's, so the test looks for one word of it only.
    EXPECT_NE(text(exception.property("message")).find("null"), std::string::npos);
    EXPECT_EQ(text(exception.property("sourceURL")), "file:///ext/index.js");
    EXPECT_EQ(exception.property("line").toNumber(), 12);
    EXPECT_GT(exception.property("column").toNumber().value_or(0), 0);
    EXPECT_NE(text(exception.property("stack")).find("file:///ext/index.js:12"), std::string::npos);
}

TEST_F(JSContextTest, UnhandledRejectionsReachTheirHandlerOnce) {
    std::vector<JSValue> rejected;
    context->setUnhandledRejectionHandler([&](JSContext&, const JSValue& reason) { rejected.push_back(reason); });
    struct Case {
        std::string_view script;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"Promise.reject(new Error('forgotten'));", {"Error: forgotten"}},
        {"(async () => { await null; throw 'later'; })();", {"later"}},
        {"Promise.reject(1); Promise.reject(2);", {"1", "2"}},
        // Handled before the pending promise jobs have all run: not reported.
        {"{ const p = Promise.reject(3); Promise.resolve().then(() => {}).then(() => p.catch(() => {})); }", {}},
        {"Promise.reject(4).catch(() => {});", {}},
        {"Promise.resolve(5);", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        rejected.clear();
        // Promise jobs that a script leaves behind run before this returns. Even the value thrown
        // after an await is in the list when the reasons are compared.
        evaluate(c.script);
        std::vector<std::string> reasons;
        for (const auto& reason : rejected)
            reasons.push_back(reason.toString().value_or("<none>"));
        EXPECT_EQ(reasons, c.reasons);
    }
    // They are no exceptions of the funnel.
    EXPECT_TRUE(exceptions.empty());

    // Without a handler they are dropped.
    context->setUnhandledRejectionHandler(nullptr);
    rejected.clear();
    evaluate("Promise.reject(6);");
    EXPECT_TRUE(rejected.empty());
    EXPECT_TRUE(exceptions.empty());
    // A dropped rejection does not become the context's kept exception either, unlike a thrown
    // value that finds no handler.
    EXPECT_TRUE(context->exception().isEmpty());
}

TEST_F(JSContextTest, EveryKindOfExceptionReachesTheFunnel) {
    struct Case {
        std::string_view name;
        // The cases enter the engine in different ways: by evaluating, by calling a handle or a
        // method, by reading a property and by converting to text. Each way must report its
        // exception itself.
        std::function<void()> raise;
        std::string_view errorName;
        // Empty where only the name of the error is checked.
        std::string_view message;
    };
    // A failed call from native code describes the value it was made on: a number as it is, a
    // string in quotes, an object in general words. A missing method reads as undefined and is
    // reported as such.
    const Case cases[] = {
        {"syntax error", [&] { evaluate("let x = ;"); }, "SyntaxError", ""},
        {"throw", [&] { evaluate("throw new RangeError('boom')"); }, "RangeError", "boom"},
        {"call of a non-function in JavaScript", [&] { evaluate("var n = 5; n()"); }, "TypeError", ""},
        {"call of a number", [&] { context->makeNumber(5).call(); }, "TypeError", "5 is not a function"},
        {"call of undefined", [&] { context->undefined().call(); }, "TypeError", "undefined is not a function"},
        {"call of an object", [&] { evaluate("({})").call({}); }, "TypeError", "An object is not a function"},
        {"call of a string", [&] { context->makeString("text").call(); }, "TypeError", "\"text\" is not a function"},
        {"missing method", [&] { evaluate("({})").invokeMethod("missing"); }, "TypeError",
         "undefined is not a function"},
        {"function that throws", [&] { evaluate("(function () { throw new Error('inner') })").call(); }, "Error",
         "inner"},
        {"throwing getter", [&] { evaluate("({get x() { throw new Error('getter') }})").property("x"); }, "Error",
         "getter"},
        {"throwing toString", [&] { evaluate("({toString() { throw new Error('text') }})").toString(); }, "Error",
         "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first lets the count below speak for this case alone: one exception, neither
        // lost nor reported twice.
        exceptions.clear();
        c.raise();
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(text(exceptions[0].property("name")), c.errorName);
        if (!c.message.empty()) {
            EXPECT_EQ(text(exceptions[0].property("message")), c.message);
        }
    }
}

// A stop read back from its text, as another process receives it.
TEST_F(JSContextTest, StoppedMessagesAreKnownByTheirText) {
    // The limits give a fraction, 0.1 seconds, a whole number, 2, and a very large one:
    // 86,400,000,000 ms are 86,400,000 seconds, or 1,000 days. The pattern must know the number
    // however it is written.
    for (auto limit :
         {std::chrono::milliseconds(100), std::chrono::milliseconds(2000), std::chrono::milliseconds(86'400'000'000)}) {
        context->setExecutionTimeLimit(limit);
        EXPECT_TRUE(ScriptStopMessage::matches(context->stoppedMessage())) << context->stoppedMessage();
    }
    // Near misses: the number is missing or in words, or there is text before or after the
    // sentence. The pattern has to cover the whole text, so an error that merely quotes a stop is
    // not taken for one.
    for (std::string_view text :
         {"Script stopped: it ran for longer than  seconds", "Script stopped: it ran for longer than 2 seconds, twice",
          "Error: Script stopped: it ran for longer than 2 seconds",
          "Script stopped: it ran for longer than two seconds", "Script stopped", ""}) {
        EXPECT_FALSE(ScriptStopMessage::matches(text)) << text;
    }
}

TEST_F(JSContextTest, TheTimeLimitStopsScriptsThatNeverReturn) {
    std::vector<std::string> stops;
    context->setStopHandler([&stops](const std::string& message) { stops.push_back(message); });
    context->setExecutionTimeLimit(std::chrono::milliseconds(100));
    const std::string message = "Script stopped: it ran for longer than 0.1 seconds";
    EXPECT_EQ(context->stoppedMessage(), message);
    struct Case {
        std::string_view name;
        std::function<void()> run;
    };
    // The first loop catches whatever can be caught, so a stop must get past the script's own
    // catch blocks. The third one loops in a promise job, after the script itself has its result,
    // and the limit has to cover that time as well.
    const Case cases[] = {
        {"a loop that catches everything", [&] { evaluate("for (;;) { try { while (true) {} } catch (e) {} }"); }},
        {"a function that loops", [&] { evaluate("(function () { for (;;) {} })").call(); }},
        {"a job that loops", [&] { evaluate("Promise.resolve().then(() => { while (true) {} }); 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exceptions.clear();
        stops.clear();
        // The count goes on across the cases, so each compares with its own starting value.
        const auto before = context->stopCount();
        c.run();
        EXPECT_EQ(context->stopCount(), before + 1);
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(text(exceptions[0].property("name")), "Error");
        EXPECT_EQ(text(exceptions[0].property("message")), message);
        // A single stop is told twice, to the exception handler as an Error and to the stop
        // handler as plain text, once each and in the same words.
        EXPECT_EQ(stops, std::vector<std::string>{message});
        // The context runs scripts as before.
        EXPECT_EQ(evaluate("6 * 7").toNumber(), 42);
    }
    // Time between entries does not count, and a short script is never stopped.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(evaluate("(() => { let n = 0; for (let i = 0; i < 1000; i++) n += i; return n; })()").toNumber(),
                  499500);
    context->setExecutionTimeLimit(std::nullopt);
    EXPECT_EQ(context->executionTimeLimit(), std::nullopt);
}

TEST_F(JSContextTest, SyntaxErrorsReportTheirLine) {
    context->evaluateScript("var ok = 1;\nlet x = ;", "file:///ext/broken.js", 1);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(text(exceptions[0].property("sourceURL")), "file:///ext/broken.js");
    EXPECT_EQ(exceptions[0].property("line").toNumber(), 2);
}

TEST_F(JSContextTest, WithoutAHandlerTheLastExceptionIsKept) {
    context->setExceptionHandler(nullptr);
    EXPECT_TRUE(context->exception().isEmpty());
    evaluate("throw 'first'");
    evaluate("throw 'second'");
    // The context has room for one exception, and the second has replaced the first.
    EXPECT_EQ(text(context->exception()), "second");
    EXPECT_TRUE(exceptions.empty());
    context->clearException();
    EXPECT_TRUE(context->exception().isEmpty());
}

TEST_F(JSContextTest, AnExceptionInsideTheHandlerIsKeptInsteadOfRecursing) {
    int calls = 0;
    context->setExceptionHandler([&](JSContext&, const JSValue& exception) {
        ++calls;
        // Reading the property runs a getter that throws while the handler is still at work. This
        // second exception goes to the context's own slot and not back into the handler, which is
        // why calls stays at 1.
        exception.property("trap");
    });
    evaluate("throw {get trap() { throw new Error('from the handler') }}");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text(context->exception().property("message")), "from the handler");
}

TEST_F(JSContextTest, NativeFunctionsBehaveAsFunctions) {
    auto sum = context->makeFunction([](const JSContext::Call& call) -> JSContext::FunctionResult {
        double total = 0;
        for (const auto& argument : call.arguments)
            total += argument.toNumber().value_or(0);
        // A plain call such as sum(1, 2, 3) finds no number under this name and adds 0, giving 6.
        // With {base: 100} and the argument 1 the result is 101.
        auto base = call.thisValue.property("base");
        return call.context.makeNumber(total + (base.isNumber() ? *base.toNumber() : 0));
    });
    context->globalObject().setProperty("sum", sum);
    EXPECT_TRUE(sum.isFunction());
    EXPECT_EQ(text(evaluate("typeof sum")), "function");
    // Function's prototype has to be behind the native function, since call, apply and bind in the
    // lines below come from there.
    EXPECT_TRUE(evaluate("sum instanceof Function").toBoolean());
    EXPECT_EQ(evaluate("sum(1, 2, 3)").toNumber(), 6);
    EXPECT_EQ(evaluate("sum.call({base: 100}, 1)").toNumber(), 101);
    EXPECT_EQ(evaluate("sum.apply({base: 10}, [1, 2])").toNumber(), 13);
    EXPECT_EQ(evaluate("sum.bind({base: 1000}, 1)(2)").toNumber(), 1003);
    EXPECT_EQ(evaluate("({base: 5, sum}).sum(1)").toNumber(), 6);
    // From native code the second argument of call() is the this value: 4 from the argument and 1
    // from base make 5.
    EXPECT_EQ(sum.call({context->makeNumber(4)}, evaluate("({base: 1})")).toNumber(), 5);
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSContextTest, NativeFunctionsSeeMissingArgumentsAsUndefined) {
    auto describe = context->makeFunction([](const JSContext::Call& call) -> JSContext::FunctionResult {
        // The count covers only what was passed, while argument() answers undefined for a position
        // beyond it. In describe(null, 1) the null counts as passed and stays null.
        return call.context.makeString(std::to_string(call.arguments.size()) + " " +
                                       call.argument(0).toString().value_or("?") + " " +
                                       call.argument(5).toString().value_or("?"));
    });
    context->globalObject().setProperty("describe", describe);
    EXPECT_EQ(text(evaluate("describe()")), "0 undefined undefined");
    EXPECT_EQ(text(evaluate("describe(null, 1)")), "2 null undefined");
}

TEST_F(JSContextTest, NativeFunctionsThrowToTheirCaller) {
    context->globalObject().setProperty(
        "fail", context->makeFunction([](const JSContext::Call& call) -> JSContext::FunctionResult {
            // A native function throws by returning the value as the unexpected side of its
            // result. The script sees that very value, here a TypeError.
            return std::unexpected(call.context.makeTypeError("bad input"));
        }));
    context->globalObject().setProperty("explode",
                                        context->makeFunction([](const JSContext::Call&) -> JSContext::FunctionResult {
                                            // A C++ exception that leaves the callable is turned
                                            // into a JavaScript Error with the text of what() as
                                            // its message.
                                            throw std::runtime_error("native failure");
                                        }));
    // The function below captures this pointer by value, so the other context lives at least as
    // long as the callable that answers with its object.
    auto other = JSContext::make();
    context->globalObject().setProperty(
        "foreign", context->makeFunction(
                       [other](const JSContext::Call&) -> JSContext::FunctionResult { return other->makeObject(); }));

    // The value of a try statement is that of the block that ran last, so the text built in the
    // catch block comes back as the script's result.
    EXPECT_EQ(text(evaluate("try { fail() } catch (e) { e.name + ': ' + e.message }")), "TypeError: bad input");
    EXPECT_EQ(text(evaluate("try { explode() } catch (e) { e.name + ': ' + e.message }")), "Error: native failure");
    EXPECT_EQ(text(evaluate("try { foreign() } catch (e) { e.message }")),
              "A native function answered with a value of another context");
    // The script caught all three, so none of them may have reached the handler.
    EXPECT_TRUE(exceptions.empty());

    // Uncaught, the thrown value travels up to the funnel.
    evaluate("fail()");
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(text(exceptions[0].property("message")), "bad input");
}

TEST_F(JSContextTest, NativeFunctionsCanCallBackIntoJavaScript) {
    context->globalObject().setProperty(
        "twice", context->makeFunction([](const JSContext::Call& call) -> JSContext::FunctionResult {
            auto callback = call.argument(0);
            // This enters JavaScript again while the outer script still waits for its native call.
            // With x => x * 3 the first call turns 2 into 6 and the second turns 6 into 18.
            auto once = callback.call({call.argument(1)});
            return callback.call({once});
        }));
    EXPECT_EQ(evaluate("twice(x => x * 3, 2)").toNumber(), 18);
}

TEST_F(JSContextTest, ValuesOfAnotherContextAreRefused) {
    auto other = JSContext::make();
    auto foreign = other->makeObject();
    auto identity = evaluate("(x => x)");
    // A foreign argument stops the call before it has a result: the answer is empty and the reason
    // goes to the exception handler. Storing a foreign value fails in the same way, with false as
    // the answer.
    EXPECT_TRUE(identity.call({foreign}).isEmpty());
    EXPECT_FALSE(context->globalObject().setProperty("foreign", foreign));
    // Comparing values of two contexts is allowed and simply false. It raises nothing, so the
    // count below is 2 and not 3.
    EXPECT_FALSE(foreign.strictEquals(context->makeObject()));
    ASSERT_EQ(exceptions.size(), 2u);
    EXPECT_EQ(text(exceptions[0].property("message")), "A value of another context cannot be passed to this function");
    EXPECT_EQ(text(exceptions[1].property("message")), "A value of another context cannot be stored here");
}

TEST_F(JSContextTest, CollectedFunctionsReleaseTheirCallables) {
    // Taken before the function is made, so the test does not depend on functions the context may
    // have already.
    const auto before = context->liveNativeFunctionCount();
    std::weak_ptr<int> released;
    installTrackedFunction(released);
    EXPECT_EQ(context->liveNativeFunctionCount(), before + 1);
    EXPECT_EQ(evaluate("tracked()").toNumber(), 1);

    // Still reachable from JavaScript: collections keep it.
    context->collectGarbageNow();
    EXPECT_EQ(context->liveNativeFunctionCount(), before + 1);
    EXPECT_FALSE(released.expired());

    // The helper's handle ended with its frame, so this property was the last thing that kept the
    // function. The collections that follow may now destroy it along with its token.
    evaluate("delete globalThis.tracked;");
    EXPECT_TRUE(collectUntil([&] { return released.expired(); }));
    EXPECT_EQ(context->liveNativeFunctionCount(), before);
}

TEST_F(JSContextTest, ManyDroppedFunctionsAreAllReleased) {
    context->globalObject().setProperty(
        "make", context->makeFunction([](const JSContext::Call& call) -> JSContext::FunctionResult {
            // Each turn of the script's loop gets a new function from here, calls it once and
            // drops it, which makes 1,000 pieces of garbage with callables.
            return call.context.makeFunction(
                [](const JSContext::Call& inner) -> JSContext::FunctionResult { return inner.context.null(); });
        }));
    evaluate("for (let i = 0; i < 1000; i++) make()();");
    // Collections during the loop may have freed many of them already, so the test asks only for
    // make and one more.
    EXPECT_GE(context->liveNativeFunctionCount(), 2u);
    // Only "make" itself stays.
    EXPECT_TRUE(collectUntil([&] { return context->liveNativeFunctionCount() == 1; }));
}

// The hint promises no collection at any given time: it keeps what is reachable,
// breaks nothing, and the end of the context still releases what it dropped.
TEST_F(JSContextTest, TheHintToCollectKeepsReachableFunctionsWorking) {
    std::weak_ptr<int> kept;
    installTrackedFunction(kept);
    std::weak_ptr<int> dropped;
    dropTrackedFunction(dropped);
    for (int round = 0; round < 20; ++round) {
        context->collectGarbage();
        evaluate("for (let i = 0; i < 10000; i++) ({garbage: [i]});");
        // The assertion ends the test in the first round that loses the function instead of
        // repeating the failure up to twenty times.
        ASSERT_EQ(evaluate("tracked()").toNumber(), 1);
    }
    EXPECT_FALSE(kept.expired());
    EXPECT_TRUE(exceptions.empty());

    exceptions.clear();
    // No round above had to collect the dropped function. Its release is certain only now, when
    // the context ends and takes both functions with it.
    context.reset();
    EXPECT_TRUE(kept.expired());
    EXPECT_TRUE(dropped.expired());
}

TEST_F(JSContextTest, ProtectedHandlesKeepValuesAlive) {
    std::weak_ptr<int> released;
    // The handle is kept on the heap so that resetting it leaves no pointer to the function in
    // this frame, where the collector would find it.
    auto handle = std::make_unique<JSValue>(makeTrackedFunction(released));
    collectWithACopy(handle, released);
    EXPECT_EQ(handle->call().toNumber(), 1);
    handle.reset();
    EXPECT_TRUE(collectUntil([&] { return released.expired(); }));
}

// A native function gets its arguments lent for the call only: what it keeps is
// a copy that protects itself, and the end of the call takes no protection away
// from a handle that native code holds elsewhere.
TEST_F(JSContextTest, NativeFunctionsKeepCopiesOfTheirArguments) {
    std::vector<JSValue> kept;
    context->globalObject().setProperty(
        "keep", context->makeFunction([&kept](const JSContext::Call& call) -> JSContext::FunctionResult {
            kept.push_back(call.argument(0));
            kept.push_back(call.thisValue);
            return JSValue();
        }));

    // Only the kept copies reach these once JavaScript has let go.
    std::weak_ptr<int> lent;
    installTrackedFunction(lent);
    // The object {n: 2} exists for this call alone, and the delete takes away the script's last
    // way to the tracked function. From here on both depend on the list.
    evaluate("keep.call({n: 2}, tracked); delete globalThis.tracked;");
    ASSERT_EQ(kept.size(), 2u);
    // This waits through all fifty rounds and is expected to fail: the kept copy holds the
    // function through each of them.
    EXPECT_FALSE(collectUntil([&] { return lent.expired(); }));
    EXPECT_EQ(kept[0].call().toNumber(), 1);
    EXPECT_EQ(kept[1].property("n").toNumber(), 2);
    kept.clear();
    EXPECT_TRUE(collectUntil([&] { return lent.expired(); }));

    // A handle passed in from native code stays protected by that handle alone.
    std::weak_ptr<int> held;
    auto handle = std::make_unique<JSValue>(makeTrackedFunction(held));
    // For a while two handles protect the function, the one passed in and the copy that keep
    // stores. Clearing the list must take away only the copy's protection.
    evaluate("(f => keep(f))").call({*handle});
    kept.clear();
    EXPECT_FALSE(collectUntil([&] { return held.expired(); }));
    EXPECT_EQ(handle->call().toNumber(), 1);
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSContextTest, EndingTheContextReleasesEveryFunction) {
    // This count runs over all contexts, and others may have functions of their own, so only the
    // difference is checked.
    const auto before = JSContext::allLiveNativeFunctionCount();
    std::weak_ptr<int> released;
    std::weak_ptr<JSContext> weakContext = context;
    auto function = makeTrackedFunction(released);
    context->globalObject().setProperty("tracked", function);
    // A function holding a handle of its own context must not keep the context alive.
    context->globalObject().setProperty(
        "selfish",
        context->makeFunction([function](const JSContext::Call&) -> JSContext::FunctionResult { return function; }));
    EXPECT_EQ(JSContext::allLiveNativeFunctionCount(), before + 2);

    exceptions.clear();
    // The handle in function still exists here, and a copy of it sits inside the selfish callable.
    // The context ends all the same, because handles do not own it.
    context.reset();
    EXPECT_TRUE(weakContext.expired());
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(JSContext::allLiveNativeFunctionCount(), before);

    // Handles that outlive their context do nothing, safely.
    EXPECT_EQ(function.context(), nullptr);
    EXPECT_TRUE(function.call().isEmpty());
    EXPECT_FALSE(function.isFunction());
    EXPECT_EQ(function.toString(), std::nullopt);
    EXPECT_FALSE(function.toValue().has_value());
    // Once its context is gone a handle has nothing left to protect, so copying it gives an empty
    // one.
    auto copy = function;
    EXPECT_TRUE(copy.isEmpty());
}

TEST_F(JSContextTest, ASiblingSharesNoGlobalsOrValues) {
    auto sibling = context->makeSibling();
    ASSERT_TRUE(sibling);
    // The script leaves three kinds of traces: a property, a var and a change to Object.prototype.
    // The last one shows whether the built-in prototypes are separate too and not just the global
    // names.
    sibling->evaluateScript("globalThis.fromSibling = 1; var declaredThere = 2; Object.prototype.polluted = 3;");
    evaluate("globalThis.fromMaker = 4;");
    struct Case {
        std::string_view script;
        std::string_view inMaker;
        std::string_view inSibling;
    };
    const Case cases[] = {
        {"typeof fromSibling", "undefined", "number"},
        {"typeof declaredThere", "undefined", "number"},
        {"typeof ({}).polluted", "undefined", "number"},
        {"typeof fromMaker", "number", "undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(text(evaluate(c.script)), c.inMaker);
        EXPECT_EQ(sibling->evaluateScript(c.script).toString(), c.inSibling);
    }
    // A value of the sibling is a value of another context for the maker's functions.
    auto object = sibling->evaluateScript("({from: 'sibling'})");
    auto function =
        context->makeFunction([&object](const JSContext::Call&) -> JSContext::FunctionResult { return object; });
    // The call gives an empty result: the sibling comes from this context, but its object is
    // refused like that of a context made apart from it.
    EXPECT_TRUE(function.call().isEmpty());
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(text(exceptions[0].property("message")), "A native function answered with a value of another context");
}

// Leaves a sibling with a global function, a kept exception and a converted object, then ends it.
[[gnu::noinline]] void useAndEndASibling(const JSContext& maker, std::weak_ptr<int>& released) {
    auto sibling = maker.makeSibling();
    ASSERT_TRUE(sibling);
    auto token = std::make_shared<int>(1);
    released = token;
    sibling->globalObject().setProperty("tracked", sibling->makeFunction([token](const JSContext::Call& call) {
        return JSContext::FunctionResult(call.context.makeNumber(*token));
    }));
    EXPECT_EQ(sibling->evaluateScript("tracked() + 1").toNumber(), 2);
    // The sibling has no exception handler, so it keeps this error itself. That leaves one more
    // value which has to go when the sibling ends.
    EXPECT_TRUE(sibling->evaluateScript("throw new Error('kept')").isEmpty());
    EXPECT_FALSE(sibling->exception().isEmpty());
    // The conversion walks through a list, a nested object and a date. Nothing it creates on the
    // way may outlive the sibling.
    EXPECT_TRUE(sibling->evaluateScript("({list: [1, {deep: true}], at: new Date(0)})").toValue().has_value());
}

TEST_F(JSContextTest, WhatASiblingMadeIsFreedOnceItIsGone) {
    const auto before = context->liveNativeFunctionCount();
    std::weak_ptr<int> released;
    useAndEndASibling(*context, released);
    // Nothing of it keeps its global object alive in the machine that both shared.
    EXPECT_TRUE(collectUntil([&] { return released.expired(); }));
    EXPECT_EQ(context->liveNativeFunctionCount(), before);
    // The maker has to go on running scripts after its sibling has been taken down.
    EXPECT_EQ(evaluate("6 * 7").toNumber(), 42);
}

TEST_F(JSContextTest, TheTimeLimitIsTheMakersAlone) {
    std::vector<std::string> stops;
    context->setStopHandler([&stops](const std::string& message) { stops.push_back(message); });
    // Set before the sibling is made, so the test would notice if the sibling took the limit over
    // from its maker.
    context->setExecutionTimeLimit(std::chrono::milliseconds(50));
    auto sibling = context->makeSibling();
    ASSERT_TRUE(sibling);
    // Runs well past the limit, and to its end.
    auto result = sibling->evaluateScript(
        "const end = Date.now() + 300; let turns = 0; while (Date.now() < end) turns++; 'done'");
    // The script ran for 300 ms, six times the limit. Under the maker's limit it would have been
    // stopped and its result would not be this text.
    EXPECT_EQ(result.toString(), "done");
    EXPECT_EQ(context->stopCount(), 0u);
    EXPECT_TRUE(stops.empty());
    EXPECT_EQ(evaluate("6 * 7").toNumber(), 42);
    // The maker's own scripts are still stopped.
    evaluate("for (;;) {}");
    EXPECT_EQ(context->stopCount(), 1u);
    EXPECT_EQ(stops.size(), 1u);
}

TEST_F(JSContextTest, HandlesMayBeDestroyedOnOtherThreads) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    std::vector<JSValue> values;
    // Each handle protects its own object, which gives the other thread 500 protections to take
    // away.
    for (int i = 0; i < 500; ++i)
        values.push_back(evaluate("({n: " + std::to_string(i) + "})"));
    // Moving the list leaves no handle on this thread. The protections end on the other one while
    // this one runs scripts that make garbage.
    std::thread destroyer([moved = std::move(values)]() mutable {
        while (!moved.empty())
            moved.pop_back();
    });
    for (int i = 0; i < 50; ++i)
        evaluate("for (let i = 0; i < 1000; i++) ({garbage: [i]});");
    destroyer.join();
    // The join comes first, so that all 500 objects have lost their protection when this full
    // collection runs. The engine must still work after it.
    context->collectGarbageNow();
    EXPECT_EQ(evaluate("1 + 1").toNumber(), 2);
}

TEST_F(JSContextTest, CallsFromSeveralThreadsAreSerialised) {
    // The function reads the counter and writes it back in two steps, so calls that overlapped
    // would lose counts. Four threads with 500 calls each reach 2,000 only if the calls run one
    // after another.
    evaluate("var counter = 0; function bump() { const seen = counter; counter = seen + 1; return counter; }");
    // All four threads call through this one handle, which has to outlast them. The joins below
    // see to that.
    auto bump = context->globalObject().property("bump");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // An empty answer means that the call failed. Such calls are counted apart, so that a
            // wrong total can be told from calls that did not run.
            for (int i = 0; i < 500; ++i)
                if (bump.call().isEmpty()) ++failures;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(evaluate("counter").toNumber(), 2000);
}

} // namespace
} // namespace kolvane
