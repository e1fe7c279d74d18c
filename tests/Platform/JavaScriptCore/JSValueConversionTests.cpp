/*
 * Checks the conversion of JavaScript values to native Value objects and back against a live
 * JSContext. The fixture evaluates a script, calls toValue on the result and collects whatever
 * reaches the context's exception handler, so a test can tell an error that was merely returned
 * from one that was also reported. toValue reads the objects themselves, while toValueOfPlainData
 * may take the engine's JSON text instead; running both on the same scripts shows that they agree.
 * The later tests go the other way, through fromValue and setProperty, and judge the result by
 * converting it back or by evaluating a JavaScript check.
 */
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>
#include <utility>

namespace kolvane {
namespace {

// Doubles hold every integer up to this magnitude exactly. The tables use it as the border: 2 **
// 53 is expected as an integer Value, 2 ** 53 + 2 as a double.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// The key type is const so that the braced list can be handed to ValueMap as it is. An empty list
// gives the empty map, which is different from Value(), the null.
Value map(std::initializer_list<std::pair<const std::string, Value>> members) {
    return Value(ValueMap(members));
}

// Whether every list and map inside the outermost one came as its CBOR.
bool containersInsideAreEncoded(const Value& value) {
    // Looks one level down only: a member that is encoded passes without being opened, and a
    // scalar passes because it has nothing to encode. For [[1], 2] the inner list must be encoded
    // and the 2 is a leaf.
    auto encodedOrLeaf = [](const Value& member) { return member.asEncoded() || !(member.isList() || member.isMap()); };
    if (const auto* list = std::as_const(value).asList()) return std::ranges::all_of(*list, encodedOrLeaf);
    if (const auto* members = std::as_const(value).asMap())
        return std::ranges::all_of(*members | std::views::values, encodedOrLeaf);
    // A value that is no container has nothing inside it, so the condition holds, as it does for
    // an empty list or map.
    return true;
}

// Each test gets its own instance, and with it a new context, so prototypes and globals changed by
// one test's scripts do not reach another.
class JSValueConversionTest : public testing::Test {
  protected:
    void SetUp() override {
        // The member initializer below has already run by now. A fatal failure here keeps the test
        // body from running on a null context.
        ASSERT_TRUE(context);
        // The handler writes into the fixture through this. Tests that expect returned errors
        // check that the list stayed empty.
        context->setExceptionHandler([this](JSContext&, const JSValue& exception) { exceptions.push_back(exception); });
    }

    // Uses EXPECT because ASSERT cannot return from a function with a result. A script that gives
    // an empty value is therefore recorded as a failure with its text, and the conversion still
    // goes ahead.
    Expected<std::optional<Value>> convert(std::string_view script) {
        auto value = context->evaluateScript(script, "file:///ext/convert.js");
        EXPECT_FALSE(value.isEmpty()) << script;
        return value.toValue();
    }

    // Evaluates a check with the converted value as the global "v".
    bool holds(const std::optional<Value>& value, std::string_view check) {
        // The global has to be set before the check is evaluated, and each call replaces the value
        // left by the one before.
        context->globalObject().setProperty("v", JSValue::fromValue(*context, value));
        return context->evaluateScript(check).toBoolean();
    }

    // Declared before exceptions because members are destroyed in reverse order: the collected
    // JSValues are released while the fixture still holds their context.
    std::shared_ptr<JSContext> context = JSContext::make("Conversions");
    std::vector<JSValue> exceptions;
};

TEST_F(JSValueConversionTest, ConvertsJavaScriptValues) {
    struct Case {
        std::string_view script;
        // nullopt stands for a value with no native counterpart, such as undefined, a function or
        // a symbol; Value() stands for null. The two must not compare equal.
        std::optional<Value> expected;
    };
    // A list keeps its positions, so undefined, a hole, a function or a symbol becomes null in [1,
    // undefined, , null, ...]. An object drops such members instead, along with symbol keys,
    // inherited members and those that are not enumerable. A surrogate without its partner becomes
    // U+FFFD, the bytes EF BF BD. Typed arrays give the bytes of their own view: subarray(1) of
    // [1, 2, 3] is {2, 3}, and 0x0102 as a 16-bit element reads {2, 1} in little-endian order.
    const Case cases[] = {
        {"undefined", std::nullopt},
        {"null", Value()},
        {"true", Value(true)},
        {"false", Value(false)},
        {"0", Value(0)},
        {"-0", Value(0)},
        {"-17", Value(-17)},
        {"1.5", Value(1.5)},
        {"2 ** 53", Value(kTwo53)},
        {"-(2 ** 53)", Value(-kTwo53)},
        {"2 ** 53 + 2", Value(9007199254740994.0)},
        {"Infinity", Value(std::numeric_limits<double>::infinity())},
        {"'text'", Value("text")},
        {"'a\\u0000b'", Value(std::string("a\0b", 3))},
        {"'\\u00e9\\ud83d\\ude00'", Value("\xC3\xA9\xF0\x9F\x98\x80")},
        {"'x\\ud800y'", Value("x\xEF\xBF\xBDy")},
        {"(function () {})", std::nullopt},
        {"Symbol('s')", std::nullopt},
        {"new Boolean(true)", map({})},
        {"[]", Value(ValueList{})},
        {"({})", map({})},
        {"[1, undefined, , null, function () {}, Symbol(), 'x']",
         Value(ValueList{Value(1), Value(), Value(), Value(), Value(), Value(), Value("x")})},
        {"({a: 1, b: undefined, c: function () {}, d: {e: [true]}, [Symbol()]: 1, f: Symbol()})",
         map({{"a", Value(1)}, {"d", map({{"e", Value(ValueList{Value(true)})}})}})},
        {"Object.create({inherited: 1}, {own: {value: 2, enumerable: true}, hidden: {value: 3}})",
         map({{"own", Value(2)}})},
        {"var shared = {x: 1}; ({a: shared, b: [shared]})",
         map({{"a", map({{"x", Value(1)}})}, {"b", Value(ValueList{map({{"x", Value(1)}})})}})},
        {"JSON.parse('{\"__proto__\": 1}')", map({{"__proto__", Value(1)}})},
        {"({get computed() { return 'yes' }})", map({{"computed", Value("yes")}})},
        {"new Date(0)", Value("1970-01-01T00:00:00.000Z")},
        {"new Date(NaN)", Value()},
        {"({when: new Date(Date.UTC(2024, 1, 29, 23, 59, 58, 7))})",
         map({{"when", Value("2024-02-29T23:59:58.007Z")}})},
        {"new Uint8Array([1, 2, 3]).subarray(1)", Value(Bytes{2, 3})},
        {"new Uint16Array([0x0102]).buffer", Value(Bytes{2, 1})},
        {"new Int8Array([-1])", Value(Bytes{255})},
        {"new ArrayBuffer(0)", Value(Bytes{})},
        // Objects are walked in one pass: where a walk could see them otherwise than
        // the engine's own reads do.
        {"({'1:x}': 's3:abc', 'd1;': '[2:', '': '{'})",
         map({{"1:x}", Value("s3:abc")}, {"d1;", Value("[2:")}, {"", Value("{")}})},
        {"({'\\ud83d\\ude00\\u00e9': '\\ud83d\\ude00', 'x\\udc00': 'y\\ud800'})",
         map({{"\xF0\x9F\x98\x80\xC3\xA9", Value("\xF0\x9F\x98\x80")}, {"x\xEF\xBF\xBD", Value("y\xEF\xBF\xBD")}})},
        {"[1e21, 5e-324, -1e-7, 2 ** 53 + 2, -0, -Infinity, 0.1 + 0.2]",
         Value(ValueList{Value(1e21), Value(5e-324), Value(-1e-7), Value(9007199254740994.0), Value(0),
                         Value(-std::numeric_limits<double>::infinity()), Value(0.1 + 0.2)})},
        {"new Proxy([1, 2], {})", map({{"0", Value(1)}, {"1", Value(2)}})},
        {"new Proxy({}, {ownKeys: () => ['b', 'a'], getOwnPropertyDescriptor: () => ({value: 0, enumerable: true, "
         "configurable: true}), get: (target, key) => key + '!'})",
         map({{"a", Value("a!")}, {"b", Value("b!")}})},
        {"new Proxy(new Date(0), {})", map({})},
        {"Array.prototype[1] = 'inherited'; var holes = [0, , 2]; delete Array.prototype[1]; holes",
         Value(ValueList{Value(0), Value(), Value(2)})},
        {"Object.defineProperty(Array.prototype, 0, {set() { throw new Error('setter') }, configurable: true}); "
         "Object.defineProperty(Object.prototype, 'up', {set() { throw new Error('setter') }, configurable: true}); "
         "String.prototype.concat = Number.prototype.toString = () => 'forged'; "
         "({list: [[1], {object: {up: 'x'}}], text: 'a' + 1})",
         map({{"list", Value(ValueList{Value(ValueList{Value(1)}), map({{"object", map({{"up", Value("x")}})}})})},
              {"text", Value("a1")}})},
        {"class Items extends Array {}; Items.from([new Uint8Array([4]), new Date(1)])",
         Value(ValueList{Value(Bytes{4}), Value("1970-01-01T00:00:00.001Z")})},
    };
    // The scripts share one context, so their order matters: the setters and forged functions
    // installed by the case before the last are still there when the Items case converts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto converted = convert(c.script);
        // Must be fatal, since the next line dereferences the result.
        ASSERT_TRUE(converted.has_value()) << converted.error()->localizedDescription();
        EXPECT_EQ(*converted, c.expected);
    }
    EXPECT_TRUE(exceptions.empty());
}

// Kept out of the table because a NaN never equals a NaN when doubles are compared; the type and
// std::isnan are checked instead.
TEST_F(JSValueConversionTest, NotANumberStaysADouble) {
    auto converted = convert("NaN");
    // Two layers are tested in order: the conversion succeeded, and it gave a value rather than an
    // absent one.
    ASSERT_TRUE(converted.has_value() && converted->has_value());
    ASSERT_TRUE((*converted)->isDouble());
    EXPECT_TRUE(std::isnan(*(*converted)->asDouble()));
}

TEST_F(JSValueConversionTest, DatesConvertAsJavaScriptPrintsThem) {
    // The edges of the ISO format: a leap day (951782400000 is 2000-02-29), the last millisecond
    // of year 9999 and the first of 10000, where years grow to a sign and six digits, the same
    // kind of step into negative years, and the largest and smallest times a Date can hold.
    const double times[] = {
        0, -1, 951782400000, 253402300799999, 253402300800000, -62198755200000, -62198755200001, 8.64e15, -8.64e15};
    for (double time : times) {
        SCOPED_TRACE(time);
        // The cast drops the fraction that std::to_string would print for a double, so 0 gives
        // "new Date(0)". Every time listed is a whole number that fits a long long.
        const auto script = "new Date(" + std::to_string(static_cast<long long>(time)) + ")";
        // The engine's own toISOString supplies the expected text, so no date has to be spelled
        // out by hand.
        auto expected = context->evaluateScript(script + ".toISOString()").toString();
        ASSERT_TRUE(expected);
        auto converted = convert(script);
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(*converted, Value(*expected));
    }
}

TEST_F(JSValueConversionTest, FailsInsteadOfLoopingOrOverflowing) {
    struct Case {
        std::string_view script;
        std::string_view message;
    };
    // Each limit is crossed by a single step where that can be done: 257 nested lists against 256,
    // and 2 ** 24 + 1 elements against 16777216. The 100000-level object would exhaust the native
    // stack if recursion were not cut off, and the sparse array has a huge length but no elements.
    // In the last case the long array comes first, so the getter for b must not run at all.
    const Case cases[] = {
        {"var a = {}; a.self = a; a", "Cannot convert a cyclic structure"},
        {"var l = [1]; l.push({inner: l}); l", "Cannot convert a cyclic structure"},
        {"let v = 0; for (let i = 0; i < 257; i++) v = [v]; v", "Cannot convert a value nested deeper than 256 levels"},
        {"let o = {}; for (let i = 0; i < 100000; i++) o = {o}; o",
         "Cannot convert a value nested deeper than 256 levels"},
        {"var sparse = []; sparse.length = 2 ** 32 - 1; sparse",
         "Cannot convert an array longer than 16777216 elements"},
        {"({big: 10n})", "Cannot convert a BigInt"},
        // The first failure in member order wins.
        {"var c = {}; c.c = c; ({a: 1n, b: c})", "Cannot convert a BigInt"},
        {"var c = {}; c.c = c; ({a: c, b: 1n})", "Cannot convert a cyclic structure"},
        {"var s = []; s.length = 2 ** 24 + 1; ({a: s, get b() { throw new Error('late') }})",
         "Cannot convert an array longer than 16777216 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto converted = convert(c.script);
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error()->localizedDescription(), c.message);
    }
    // The accepted side of the limit: 256 lists around a 0 still convert. The name w is new
    // because a global let cannot be declared twice in one context, and v and o are taken above.
    auto deepest = convert("let w = 0; for (let i = 0; i < 256; i++) w = [w]; w");
    EXPECT_TRUE(deepest.has_value());
    // These failures come back only in the result. An entry here would mean that the handler was
    // called, for instance because the 'late' getter had run.
    EXPECT_TRUE(exceptions.empty());
}

// The returned error carries a general message, while the Error object the script threw goes to
// the exception handler, where its own message can be read.
TEST_F(JSValueConversionTest, AThrowingGetterFailsTheConversionThroughTheFunnel) {
    auto converted = convert("({fine: 1, get broken() { throw new Error('nope') }})");
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error()->localizedDescription(), "A JavaScript exception was thrown during the conversion");
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].property("message").toString(), "nope");
}

TEST_F(JSValueConversionTest, ScriptsCannotChangeHowDatesAndObjectsConvert) {
    // A conversion that looked these functions up from script would give a "forged" key or a date
    // in 1970, so the 2001 date under "real" shows that neither was used.
    context->evaluateScript("Object.keys = () => ['forged']; Date.prototype.getTime = () => 0;");
    auto converted = convert("({real: new Date(Date.UTC(2001, 0, 1))})");
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(*converted, map({{"real", Value("2001-01-01T00:00:00.000Z")}}));
}

// A getter may run native code that converts another value in the middle of a
// conversion; dates and bytes convert as they are when the conversion meets them.
TEST_F(JSValueConversionTest, ConversionsInsideGettersAndLaterChangesStayApart) {
    // The native function fills this by reference, so it has to outlive every call made from
    // script; those calls happen inside the conversion below.
    std::vector<Expected<std::optional<Value>>> inner;
    // Runs while the outer conversion is still in progress, and starts a second one in the same
    // context.
    context->globalObject().setProperty("convert", context->makeFunction([&](const JSContext::Call& call) {
        inner.push_back(call.argument(0).toValue());
        return JSContext::FunctionResult(call.context.undefined());
    }));
    // Members convert in order. "first" is done while the date is 0 and the byte is 1. The getter
    // for "second" then runs two inner conversions, the first of which fails on its BigInt, and
    // changes the date to 1000 and the byte to 9. "first" must keep the old date and byte, while
    // "second" shows the 9.
    auto converted = convert(R"(
        var when = new Date(0), bytes = new Uint8Array([1]);
        ({first: [when, bytes],
          get second() {
              convert({d: new Date(2), b: new Uint8Array([2]), bad: 2n});
              convert([new Uint8Array([3]), new Date(3)]);
              when.setTime(1000); bytes[0] = 9;
              return [new Date(4), bytes];
          }}))");
    ASSERT_TRUE(converted.has_value()) << converted.error()->localizedDescription();
    EXPECT_EQ(*converted, map({{"first", Value(ValueList{Value("1970-01-01T00:00:00.000Z"), Value(Bytes{1})})},
                               {"second", Value(ValueList{Value("1970-01-01T00:00:00.004Z"), Value(Bytes{9})})}}));
    // Both inner conversions ran once each, in script order. The failed one holds its own error,
    // and the next one must show nothing of the date and bytes met before that failure.
    ASSERT_EQ(inner.size(), 2u);
    ASSERT_FALSE(inner[0].has_value());
    EXPECT_EQ(inner[0].error()->localizedDescription(), "Cannot convert a BigInt");
    ASSERT_TRUE(inner[1].has_value());
    EXPECT_EQ(*inner[1], Value(ValueList{Value(Bytes{3}), Value("1970-01-01T00:00:00.003Z")}));
    EXPECT_TRUE(exceptions.empty());
}

// Plain data is read from the engine's JSON text of it; whatever that text could
// not stand for is converted by the walk, with the walk's own result or error. A
// proxy of an array beside the value shows which did it: a list in the JSON text,
// a map to the walk.
TEST_F(JSValueConversionTest, PlainDataConvertsAsTheWalkConvertsIt) {
    struct Case {
        std::string_view script;
        // Whether the JSON text is expected to supply the value. False covers both values that
        // fail to convert and values that convert but must go to the walk because a prototype
        // offers toJSON.
        bool fromText;
    };
    // The deep cases stop at 255 containers because the probe below wraps each value in one more
    // object, which brings them to the limit of 256. For w that is 255 lists around a 0; for m it
    // is the initial {} and 254 objects around it.
    const Case cases[] = {
        {"({a: 'x', list: [1, -0, -5, 1.5, 1e21, 1e300, 5e-324, -1e-7, 2 ** 53, 2 ** 53 + 2, 0.1 + 0.2, true, false, "
         "null], nested: {deeper: [[], {}, [{}]]}})",
         true},
        {"['\"quoted\" \\\\ back/slash', '\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f', "
         "'\\u00e9\\u2028\\ud83d\\ude00', 'x\\ud800y', '\\udc00', 'end\\ud83d', '\\ude00\\ud83d', '']",
         true},
        {"({'\"k\"': 1, 'a\\\\b': 2, '\\n': 3, '\\ud800': 4, '': 5, '\\u00e9': 6, '2': 7, '10': 8})", true},
        {"({a: undefined, f() {}, [Symbol()]: 1, list: [undefined, , function () {}, Symbol(), 3]})", true},
        {"JSON.parse('{\"__proto__\": {\"x\": 1}}')", true},
        {"let w = 0; for (let i = 0; i < 255; i++) w = [w]; w", true},
        {"let m = {}; for (let i = 0; i < 254; i++) m = {m}; m", true},
        // Heads of every size: lists, maps, texts and keys of 23, 24, 255, 256 and 65536.
        {"[23, 24, 255, 256, 65536].map(n => Array.from({length: n}, (_, i) => i * 1000))", true},
        {"[23, 24, 255, 256, 65536].map(n => 'x'.repeat(n))", true},
        {"({m: Object.fromEntries(Array.from({length: 300}, (_, i) => ['k' + (299 - i), {i}]))})", true},
        {"({m: Object.fromEntries([23, 24, 255, 256, 65536].map(n => ['\\u00e9'.repeat(n), [n]]).reverse())})", true},
        // Keys that need sorting, in byte order of their UTF-8 (U+00E9 after "z", a surrogate pair after both).
        {"[{z: 1, '\\u00e9': 2, '\\ud83d\\ude00': 3, a: {y: [], b: {}, '': null}, A: -1, aa: 0.5}, "
         "{b: 1, a: 2}, {b: {d: 1, c: 2}, a: [{z: 0, y: 1}]}]",
         true},
        {"({n: [0, -0, 1, -1, -24, -25, -256, -257, 2 ** 31, -(2 ** 31) - 1, 2 ** 32, 2 ** 53 - 1, -(2 ** 53), "
         "2 ** 53 + 2, -(2 ** 64), 1e300, -1e300, 1.5, -0.25, 1 / 3, Number.MAX_VALUE, Number.MIN_VALUE]})",
         true},
        {"({e: {}, l: [], ll: [[]], le: [{}], s: ''})", true},
        // Beyond what plain data is: the walk's errors.
        {"let v = 0; for (let i = 0; i < 257; i++) v = {v}; v", false},
        {"var a = {}; a.self = a; a", false},
        {"({big: 10n})", false},
        // A toJSON that the text would take: what the walk reads, never what toJSON says.
        {"Object.prototype.toJSON = () => 'forged'; ({a: [1]})", false},
        {"Array.prototype.toJSON = () => 'forged'; ({a: [1]})", false},
        {"Object.setPrototypeOf(Array.prototype, {toJSON: () => 'forged'}); ({a: [1]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A new context for each case: a toJSON left on a prototype would push every later case to
        // the walk, and repeated let names such as v would not evaluate.
        auto fresh = JSContext::make("PlainData");
        ASSERT_TRUE(fresh);
        auto value = fresh->evaluateScript(c.script, "file:///ext/plain.js");
        ASSERT_FALSE(value.isEmpty());
        auto walked = value.toValue();
        auto read = value.toValueOfPlainData();
        // Agreement on success comes first, so that testing read alone is enough before both
        // results are dereferenced below.
        ASSERT_EQ(read.has_value(), walked.has_value());
        if (read) {
            EXPECT_EQ(*read, *walked);
            // The wire form too, byte for byte, whether checked against the frame's limits or not.
            EXPECT_EQ((*read)->toCBOR(), (*walked)->toCBOR());
            auto strict = (*read)->toStrictCBOR();
            ASSERT_TRUE(strict.has_value()) << strict.error()->localizedDescription();
            EXPECT_EQ(*strict, (*walked)->toCBOR());
            // Encoded inner containers are asked for only where the JSON text was used; nothing is
            // claimed about how the walk stores them.
            if (c.fromText) {
                EXPECT_TRUE(containersInsideAreEncoded(**read));
            }
        } else {
            EXPECT_EQ(read.error()->localizedDescription(), walked.error()->localizedDescription());
        }

        // Made a global so that the next script can place this same value beside the proxy through
        // the shorthand member data.
        fresh->globalObject().setProperty("data", value);
        auto probed = fresh->evaluateScript("({probe: new Proxy([0], {}), data})").toValueOfPlainData();
        // Stays null when the conversion failed or gave nothing. The pointer leads into probed,
        // which therefore has to live until the check is done.
        const auto* probe = probed && *probed ? (*probed)->find("probe") : nullptr;
        if (read) {
            ASSERT_TRUE(probe);
            // For {a: [1]} the proxy [0] comes back as a list. With a toJSON on Object.prototype
            // the same object comes back with probe as the map {"0": 0}.
            EXPECT_EQ(probe->isList(), c.fromText);
        }
    }
}

// A proxy of an array is a list in the JSON text and a map to the walk: which
// one converted the value shows.
TEST_F(JSValueConversionTest, PlainDataIsReadFromItsTextUnlessAPrototypeHasToJSON) {
    auto probe = context->evaluateScript("({probe: new Proxy([1, 2], {})})");
    const auto asList = map({{"probe", Value(ValueList{Value(1), Value(2)})}});
    const auto asMap = map({{"probe", map({{"0", Value(1)}, {"1", Value(2)}})}});
    EXPECT_EQ(probe.toValueOfPlainData().value(), asList);
    EXPECT_EQ(probe.toValue().value(), asMap);
    // The property is a getter that throws, so a toJSON has to be noticed without being read. It
    // is configurable so that it can be deleted again.
    context->evaluateScript("Object.defineProperty(Object.prototype, 'toJSON', {get() { throw new Error('read') }, "
                            "configurable: true})");
    EXPECT_EQ(probe.toValueOfPlainData().value(), asMap);
    context->evaluateScript("delete Object.prototype.toJSON");
    // Back to a list: the choice is made anew on each call and not remembered from the one before.
    EXPECT_EQ(probe.toValueOfPlainData().value(), asList);
    // A failure on the way is the walk's: reported once, through the funnel.
    auto throwing = context->evaluateScript("({get broken() { throw new Error('nope') }})");
    auto converted = throwing.toValueOfPlainData();
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error()->localizedDescription(), "A JavaScript exception was thrown during the conversion");
    // A count of one also shows that the throwing toJSON getter above was never reported.
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].property("message").toString(), "nope");
}

TEST_F(JSValueConversionTest, ValuesRoundTrip) {
    // Each value has a JavaScript form that leads back to an equal Value. The text with a nul
    // inside is given its length, 15 bytes, because a plain char pointer would end at the nul.
    const std::optional<Value> values[] = {
        std::nullopt,
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-5),
        Value(kTwo53),
        Value(-kTwo53),
        Value(1.5),
        Value(-std::numeric_limits<double>::infinity()),
        Value(std::string("nul\0inside \xF0\x9F\x98\x80", 15)),
        Value(""),
        Value(Bytes{0, 1, 255}),
        Value(Bytes{}),
        Value(ValueList{}),
        map({}),
        map({{"list", Value(ValueList{Value(1), Value(), map({{"deep", Value("x")}})})},
             {"bytes", Value(Bytes{7})},
             {"flag", Value(false)}}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value ? value->description() : "absent");
        auto js = JSValue::fromValue(*context, value);
        // Holds for the absent value as well: it becomes undefined, which is a real JavaScript
        // value and not an empty JSValue.
        ASSERT_FALSE(js.isEmpty());
        auto back = js.toValue();
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, value);
    }
    EXPECT_TRUE(exceptions.empty());
}

// Enough members that the collector runs while the value is being made, with
// texts and numbers that only the native stack holds until they are stored.
TEST_F(JSValueConversionTest, LargeValuesSurviveCollectionsWhileTheyAreMade) {
    ValueList items;
    for (int i = 0; i < 20000; ++i)
        items.push_back(map({{"title", Value("Item " + std::to_string(i))},
                             {"n", Value(i)},
                             {"tags", Value(ValueList{Value("a"), Value(i % 2 == 0)})}}));
    // Moves the list in, so items must not be used afterwards; value stays as the original for the
    // comparison.
    const Value value(std::move(items));
    auto js = JSValue::fromValue(*context, value);
    ASSERT_FALSE(js.isEmpty());
    // Forces one more collection after the value is complete. Only js holds the tree at this
    // point, so converting it back shows that everything under it was kept.
    context->collectGarbageNow();
    auto back = js.toValue();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
}

TEST_F(JSValueConversionTest, ValuesTakeTheirJavaScriptForms) {
    struct Case {
        std::optional<Value> value;
        std::string_view check;
    };
    // Where the round trip cannot tell, the script does. 2 ** 53 + 1 has no double of its own and
    // rounds to 2 ** 53, and a URL arrives as its text. A "__proto__" key must become an ordinary
    // own member: plain assignment would replace the prototype, and v.polluted would then be true.
    const Case cases[] = {
        {std::nullopt, "v === undefined"},
        {Value(), "v === null"},
        {Value(true), "v === true"},
        {Value(1), "typeof v === 'number' && v === 1"},
        {Value(kTwo53 + 1), "v === 2 ** 53"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "Number.isNaN(v)"},
        {Value(Bytes{1, 2}), "v instanceof Uint8Array && v.length === 2 && v[1] === 2"},
        {Value(*URL::parse("https://example.com/a?b=c")), "v === 'https://example.com/a?b=c'"},
        {Value(ValueList{Value(), Value(1)}), "Array.isArray(v) && v[0] === null && v[1] === 1"},
        {map({{"b", Value(2)}, {"a", Value(1)}}), "Object.getPrototypeOf(v) === Object.prototype && v.a + v.b === 3"},
        {map({{"__proto__", map({{"polluted", Value(true)}})}}),
         "Object.getPrototypeOf(v) === Object.prototype && v.polluted === undefined && "
         "Object.keys(v).join() === '__proto__' && v.__proto__.polluted === true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        EXPECT_TRUE(holds(c.value, c.check));
    }
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSValueConversionTest, SetPropertyConvertsValues) {
    auto object = context->makeObject();
    EXPECT_TRUE(object.setProperty("absent", std::optional<Value>()));
    EXPECT_TRUE(object.setProperty("list", std::optional<Value>(Value(ValueList{Value("a")}))));
    // The absent value is stored as undefined, so the property exists, yet the conversion back
    // leaves it out and only "list" remains.
    EXPECT_TRUE(object.hasProperty("absent"));
    EXPECT_EQ(object.toValue().value(), map({{"list", Value(ValueList{Value("a")})}}));
}

} // namespace
} // namespace kolvane
