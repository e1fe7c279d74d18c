/*
 * Checks how a thrown JavaScript value becomes a JSException, how that is printed, and how it
 * travels as a dictionary. The first tests need no engine: they build exceptions and raw fields by
 * hand and pass them through debugDescription, toDictionary, fromDictionary, fromExceptionValue
 * and framesOf. The fixture tests then run scripts in a real JSContext, whose exception handler
 * collects the reported values for fromExceptionValue to read. One rule runs through both halves:
 * a part that is incomplete or has the wrong type is dropped, and the rest of the exception is
 * kept.
 */
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kolvane {
namespace {

using Location = JSException::Location;
using End = JSException::Location::End;

// Leaves frames empty, so an exception that has frames gets them set afterwards.
JSException exception(std::string name, std::optional<std::string> message, std::optional<Location> location,
                      std::optional<std::string> stack) {
    return JSException{std::move(name), std::move(message), std::move(location), std::move(stack)};
}

TEST(JSExceptionTest, DebugDescription) {
    const Location start{"index.ts", 12, 4, {}};
    const Location span{"index.ts", 12, 4, End{12, 9}};
    struct Case {
        JSException exception;
        std::string text;
    };
    // The text is the name, then the message after a colon, then one bracket with the location or,
    // failing that, the stack. An empty message loses its colon, as a missing one does, but an
    // empty stack still prints its brackets: "Error: boom []".
    const std::vector<Case> cases = {
        {exception("TypeError", "x is not a function", start, {}), "TypeError: x is not a function [index.ts 12:4]"},
        {exception("TypeError", "x is not a function", span, {}),
         "TypeError: x is not a function [index.ts 12:4 to 12:9]"},
        {exception("TypeError", "", start, {}), "TypeError [index.ts 12:4]"},
        {exception("Error", "boom", {}, "at main"), "Error: boom [at main]"},
        {exception("Error", "boom", {}, ""), "Error: boom []"},
        {exception("Error", "boom", {}, {}), "Error: boom"},
        {exception("Error", {}, {}, {}), "Error"},
        // With a location the stack is never shown.
        {exception("Error", "boom", start, "at main"), "Error: boom [index.ts 12:4]"},
        {exception("E", "m", Location{"a.js", -3, -1, End{-2, -7}}, {}), "E: m [a.js -3:-1 to -2:-7]"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.exception.debugDescription(), testCase.text);
}

TEST(JSExceptionTest, DictionaryHoldsOnlyThePresentParts) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(exception("Error", {}, {}, {}).toDictionary(), (ValueMap{{"name", "Error"}}));
    EXPECT_EQ(exception("TypeError", "bad", Location{"file:///ext/index.js", 3, 7, {}}, "at f").toDictionary(),
              (ValueMap{{"name", "TypeError"},
                        {"message", "bad"},
                        {"sourceURL", "file:///ext/index.js"},
                        {"line", 3},
                        {"column", 7},
                        {"stack", "at f"}}));
    // Empty texts and a column of 0 count as present, so their keys must appear. A check for
    // emptiness instead of absence would lose them and break the round trip below.
    auto full = exception("E", "", Location{"index.ts", 1, 0, End{1, 5}}, "");
    auto dictionary = full.toDictionary();
    EXPECT_EQ(dictionary, (ValueMap{{"name", "E"},
                                    {"message", ""},
                                    {"sourceURL", "index.ts"},
                                    {"line", 1},
                                    {"column", 0},
                                    {"endLine", 1},
                                    {"endColumn", 5},
                                    {"stack", ""}}));
    // Positions must be stored as integers, since fromDictionary drops a location whose line is a
    // fraction.
    EXPECT_TRUE(dictionary.at("line").isInteger());
    // The wire carries it as CBOR; it comes back equal in every field.
    auto wire = Value::fromCBOR(Value(dictionary).toCBOR());
    ASSERT_TRUE(wire);
    EXPECT_EQ(JSException::fromDictionary(*wire->asMap()), full);
    // Each of these leaves out different parts, so a part that is absent has to come back absent
    // and not as an empty text or a zero.
    for (const auto& original : {exception("E", {}, {}, {}), exception("E", "m", {}, "s"),
                                 exception("E", {}, Location{"a.js", -1, 2, {}}, {})})
        EXPECT_EQ(JSException::fromDictionary(original.toDictionary()), original);
}

TEST(JSExceptionTest, FromDictionaryDropsWhatIsIncompleteOrMistyped) {
    // The name is the one entry that cannot be missing: without it, or with a number or null in
    // its place, there is no exception at all, even if a message is there.
    EXPECT_EQ(JSException::fromDictionary({}), std::nullopt);
    EXPECT_EQ(JSException::fromDictionary({{"name", 5}}), std::nullopt);
    EXPECT_EQ(JSException::fromDictionary({{"name", Value()}, {"message", "m"}}), std::nullopt);

    struct Case {
        ValueMap dictionary;
        JSException expected;
    };
    const std::vector<Case> cases = {
        {{{"name", "E"}, {"sourceURL", "a.js"}, {"line", 3}}, exception("E", {}, {}, {})},
        {{{"name", "E"}, {"sourceURL", "a.js"}, {"line", 3}, {"column", 1}, {"endLine", 4}},
         exception("E", {}, Location{"a.js", 3, 1, {}}, {})},
        // An end without a complete start is dropped.
        {{{"name", "E"}, {"line", 3}, {"column", 1}, {"endLine", 4}, {"endColumn", 2}}, exception("E", {}, {}, {})},
        // Mistyped entries count as missing.
        {{{"name", "E"}, {"message", 5}, {"stack", Value()}, {"sourceURL", "a.js"}, {"line", "3"}, {"column", 1}},
         exception("E", {}, {}, {})},
        {{{"name", "E"}, {"sourceURL", "a.js"}, {"line", 3.5}, {"column", 1}}, exception("E", {}, {}, {})},
        {{{"name", "E"}, {"sourceURL", "a.js"}, {"line", 3}, {"column", 1}, {"endLine", 4}, {"endColumn", true}},
         exception("E", {}, Location{"a.js", 3, 1, {}}, {})},
        // Unknown keys are ignored.
        {{{"name", "E"}, {"extra", 1}, {"message", "m"}}, exception("E", "m", {}, {})},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(JSException::fromDictionary(testCase.dictionary), testCase.expected)
            << Value(testCase.dictionary).description();
}

// Fields carries positions as doubles, the way JavaScript holds numbers, so the conversion to a
// 64-bit integer has to refuse whatever it cannot represent exactly.
TEST(JSExceptionTest, FromFieldsNeedsAFiniteIntegerPosition) {
    using Fields = JSException::Fields;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        Fields fields;
        JSException expected;
    };
    // The limits are uneven: 9223372036854775808.0 is 2^63, one more than the largest
    // std::int64_t, and is refused, while -2^63 is the smallest one and is accepted. Converting a
    // double outside the range would be undefined behaviour, so the range must be checked before
    // the cast. Negative zero becomes plain 0.
    const std::vector<Case> cases = {
        {Fields{"TypeError", "m", "file:///a.js", 3, 7, "s"},
         exception("TypeError", "m", Location{"file:///a.js", 3, 7, {}}, "s")},
        // No value at all for the name: "Error".
        {Fields{{}, {}, {}, {}, {}, {}}, exception("Error", {}, {}, {})},
        {Fields{"E", {}, "a.js", 3, {}, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, {}, 3, 7, {}}, exception("E", {}, {}, {})},
        // What a missing property converts to, and what no line can be.
        {Fields{"E", {}, "a.js", nan, 7, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", 3, nan, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", infinity, 7, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", 3, -infinity, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", 3.5, 7, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", 1e19, 7, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", 9223372036854775808.0, 7, {}}, exception("E", {}, {}, {})},
        {Fields{"E", {}, "a.js", -9223372036854775808.0, -0.0, {}},
         exception("E", {}, Location{"a.js", std::numeric_limits<std::int64_t>::min(), 0, {}}, {})},
    };
    // The expected exception is printed on failure because it tells the cases apart better than
    // the raw doubles would.
    for (const auto& testCase : cases)
        EXPECT_EQ(JSException::fromExceptionValue(testCase.fields), testCase.expected)
            << testCase.expected.debugDescription();
}

TEST(JSExceptionTest, FramesOfTheEnginesStackText) {
    using Frame = JSException::Frame;
    struct Case {
        std::string stack;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"check@file:///ext/main.js:6:20\n@file:///ext/main.js:9:6\nglobal code@file:///ext/main.js:10:2",
         {{"check", "file:///ext/main.js", 6, 20},
          {"", "file:///ext/main.js", 9, 6},
          {"", "file:///ext/main.js", 10, 2}}},
        // Native frames have no position; odd lines are skipped.
        {"k@file:///b.js:1:40\nmap@[native code]\nnonsense\nf@a.js:x:1\n@:1:2\n", {{"k", "file:///b.js", 1, 40}}},
        {"at f", {}},
        {"", {}},
        {"module code@/path/with:colon.js:3:4", {{"", "/path/with:colon.js", 3, 4}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSException::framesOf(c.stack), c.frames) << c.stack;

    // With a function name the position goes in parentheses; without one it stands bare, so no
    // empty name or stray parentheses show.
    EXPECT_EQ((Frame{"check", "src/lib/parse.ts", 6, 11}).description(), "at check (src/lib/parse.ts:6:11)");
    EXPECT_EQ((Frame{"", "src/main.ts", 9, 0}).description(), "at src/main.ts:9:0");
}

TEST(JSExceptionTest, FramesTravelInTheDictionary) {
    auto withFrames = exception("E", "m", Location{"src/a.ts", 2, 3, {}}, "raw");
    // The second frame has no function name. Its dictionary below has no "function" key, and
    // reading it back must turn the missing key into an empty name again.
    withFrames.frames = {{"f", "src/a.ts", 2, 3}, {"", "src/b.ts", 7, 0}};
    auto dictionary = withFrames.toDictionary();
    EXPECT_EQ(dictionary.at("frames"),
              Value(ValueList{ValueMap{{"function", "f"}, {"sourceURL", "src/a.ts"}, {"line", 2}, {"column", 3}},
                              ValueMap{{"sourceURL", "src/b.ts"}, {"line", 7}, {"column", 0}}}));
    auto wire = Value::fromCBOR(Value(dictionary).toCBOR());
    ASSERT_TRUE(wire);
    EXPECT_EQ(JSException::fromDictionary(*wire->asMap()), withFrames);
    // Incomplete or mistyped frames are dropped.
    auto read = JSException::fromDictionary(
        {{"name", "E"},
         {"frames", ValueList{Value("at f"), ValueMap{{"sourceURL", "a.ts"}, {"line", 1}},
                              ValueMap{{"function", 5}, {"sourceURL", "a.ts"}, {"line", 1}, {"column", 2}}}}});
    ASSERT_TRUE(read);
    // Of the three entries the text and the one without a column are gone. The third survives
    // although its function is a number, because source, line and column are complete; the bad
    // name just becomes empty.
    EXPECT_EQ(read->frames, (std::vector<JSException::Frame>{{"", "a.ts", 1, 2}}));
    // A "frames" entry that is no list counts as no frames and does not spoil the exception.
    EXPECT_EQ(JSException::fromDictionary({{"name", "E"}, {"frames", "none"}})->frames.size(), 0u);
}

TEST(JSExceptionTest, AValueThatIsNoErrorShowsItsOwnText) {
    JSException::Fields fields;
    // With isError false the name becomes "Uncaught" and the value's text serves as the message.
    fields.isError = false;
    fields.text = "no luck";
    EXPECT_EQ(JSException::fromExceptionValue(fields), exception("Uncaught", "no luck", {}, {}));
    // Without a text a fixed sentence takes its place, so the report still says that something was
    // thrown.
    fields.text.reset();
    EXPECT_EQ(JSException::fromExceptionValue(fields).debugDescription(),
              "Uncaught: A thrown value that cannot be described");
}

// Exceptions as a real JavaScriptCore context reports them.
class JSExceptionValueTest : public testing::Test {
  protected:
    // The handler stores the raw values instead of converting them, so each test decides when
    // fromExceptionValue reads them.
    void SetUp() override {
        ASSERT_TRUE(context);
        context->setExceptionHandler([this](JSContext&, const JSValue& value) { thrown.push_back(value); });
    }

    // Runs the script and converts the one value it reports. Earlier values are cleared first, so
    // a test can call this several times. The count is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value; the empty case therefore has to be handled
    // separately before front() is called.
    std::optional<JSException> exceptionOf(std::string_view script) {
        thrown.clear();
        context->evaluateScript(script, "file:///ext/index.js");
        EXPECT_EQ(thrown.size(), 1u) << script;
        if (thrown.empty()) return std::nullopt;
        return JSException::fromExceptionValue(thrown.front());
    }

    // Members are destroyed in reverse order, so the collected values go before the context they
    // came from is released. Keep this declaration ahead of thrown.
    std::shared_ptr<JSContext> context = JSContext::make("JSExceptionTest");
    std::vector<JSValue> thrown;
};

TEST_F(JSExceptionValueTest, ReadsAnErrorObject) {
    auto error = exceptionOf("var a = 1;\n  null.f();\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, "TypeError");
    ASSERT_TRUE(error->message);
    // The message's wording belongs to the engine, so the test asks just for the word "null" in
    // it; the column is likewise checked only for being positive.
    EXPECT_NE(error->message->find("null"), std::string::npos) << *error->message;
    ASSERT_TRUE(error->location);
    EXPECT_EQ(error->location->source, "file:///ext/index.js");
    EXPECT_EQ(error->location->line, 2);
    EXPECT_GT(error->location->column, 0);
    // The engine reports where an error starts and gives no end.
    EXPECT_EQ(error->location->end, std::nullopt);
    ASSERT_TRUE(error->stack);

    auto custom = exceptionOf("function f() {\n  const e = new RangeError('big'); e.name = 'Boom'; throw e;\n}\nf();");
    ASSERT_TRUE(custom);
    // The name is read from the object when it is converted, so the assignment to e.name wins over
    // the RangeError it was constructed as.
    EXPECT_EQ(custom->name, "Boom");
    EXPECT_EQ(custom->message, "big");
    ASSERT_TRUE(custom->location);
    EXPECT_EQ(custom->location->line, 2);
    ASSERT_TRUE(custom->stack);
    EXPECT_NE(custom->stack->find("f@file:///ext/index.js:2"), std::string::npos) << *custom->stack;
}

TEST_F(JSExceptionValueTest, ReadsWhatTheEngineGivesForOtherValues) {
    // A value that is no error shows its own text.
    struct Case {
        std::string script;
        std::string text;
    };
    // A message property is used even if the object is no Error, which gives "a plain object".
    // Without one the value is converted to text, so {code: 7} shows as "[object Object]".
    const Case values[] = {
        {"throw 'plain';", "Uncaught: plain"},
        {"throw 42;", "Uncaught: 42"},
        {"throw null;", "Uncaught: null"},
        {"throw undefined;", "Uncaught: undefined"},
        {"throw {message: 'a plain object'};", "Uncaught: a plain object"},
        {"throw {code: 7};", "Uncaught: [object Object]"},
        // As String(symbol) reads it, and as the API script describes one.
        {"throw Symbol('s');", "Uncaught: Symbol(s)"},
        {"throw Symbol();", "Uncaught: Symbol()"},
    };
    for (const auto& c : values) {
        auto thrownValue = exceptionOf(c.script);
        ASSERT_TRUE(thrownValue) << c.script;
        EXPECT_EQ(thrownValue->debugDescription(), c.text) << c.script;
        EXPECT_EQ(thrownValue->location, std::nullopt);
        EXPECT_EQ(thrownValue->stack, std::nullopt);
    }

    // A position that is no integer gives no location.
    auto object = exceptionOf("throw {name: 'Custom', message: 'm', sourceURL: 'x.js', line: '7', column: 2.5};");
    // An object with a name is read much like an error. The line '7' would convert, but the column
    // 2.5 is no integer, and half a position is not kept.
    ASSERT_TRUE(object);
    // A missing stack reads as the text "undefined", which is no stack.
    EXPECT_EQ(*object, exception("Custom", "m", {}, std::nullopt));
    auto numeric = exceptionOf("throw {name: 'Custom', sourceURL: 'x.js', line: '7', column: 2};");
    ASSERT_TRUE(numeric);
    // The same line '7' now gives a location, since the column is whole. Unlike fromDictionary,
    // reading a script value follows JavaScript's conversion of text to number.
    EXPECT_EQ(numeric->location, (Location{"x.js", 7, 2, {}}));

    // An empty JSValue holds nothing that was thrown, so there is no exception to describe.
    EXPECT_EQ(JSException::fromExceptionValue(JSValue()), std::nullopt);
}

TEST_F(JSExceptionValueTest, ASyntaxErrorHasItsScriptAndLine) {
    // The engine gives a syntax error no column: the position is its line's start,
    // column 1 as the engine counts columns.
    auto syntax = exceptionOf("const a = 1;\nlet = = 3;\n");
    // Nothing of the script runs when it fails to parse, so there is no call stack to report
    // either.
    ASSERT_TRUE(syntax);
    EXPECT_EQ(*syntax, exception("SyntaxError", "Unexpected token '='", Location{"file:///ext/index.js", 2, 1, {}},
                                 std::nullopt));
    EXPECT_EQ(syntax->debugDescription(), "SyntaxError: Unexpected token '=' [file:///ext/index.js 2:1]");
}

TEST_F(JSExceptionValueTest, AValueWhoseReadingThrowsStillGivesAnException) {
    struct Case {
        std::string script;
        JSException expected;
    };
    // The first value has no readable text and gets the fixed sentence. In the second the message
    // getter throws, so the message counts as missing and the ordinary text is used. The proxy
    // throws from each of its five traps, which leaves the bare name "Error" with no message,
    // location or stack.
    const Case cases[] = {
        {"throw { toString() { throw new Error('inner'); } };",
         exception("Uncaught", "A thrown value that cannot be described", {}, {})},
        {"throw { get message() { throw 1; } };", exception("Uncaught", "[object Object]", {}, {})},
        {"const trap = () => { throw new Error('trap'); };"
         "throw new Proxy({}, {get: trap, getPrototypeOf: trap, has: trap, ownKeys: trap,"
         " getOwnPropertyDescriptor: trap});",
         exception("Error", {}, {}, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Read inside the handler, as the engine's own handler reads it: the reads
        // that throw report again, reach no handler, and give no value.
        std::optional<JSException> read;
        // The first report is kept and later ones are ignored, so an error raised while reading
        // cannot replace the value under test. The handler is set again for each case because it
        // writes to that case's own variable.
        context->setExceptionHandler([&](JSContext&, const JSValue& reported) {
            if (!read) read = JSException::fromExceptionValue(reported);
        });
        context->evaluateScript(c.script, "file:///ext/index.js");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.expected) << read->debugDescription();
    }
}

} // namespace
} // namespace kolvane
