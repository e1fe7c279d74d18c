/*
 * Runs JavaScript expressions against the staged API script in a real engine and checks both sides
 * of the bridge: what an expression sends and what its promise settles to. An expression is
 * evaluated by start, the base fixture's handler records the bridge call it makes, call hands that
 * record to the test, and deliver plays the launcher by completing it. The result comes back
 * through the script's global `outcome`, which start resets to "pending" and settled polls. That
 * order matters: a table's rows share one engine and one growing list of calls, so a row has to be
 * settled before the next one starts. Expressions that are refused or need no answer skip the
 * middle steps, and there the tests check that the list of calls stayed empty.
 */
#include "KolvaneAPIScriptFixture.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::KolvaneAPIScriptTest;

// Where a call's later events go: nowhere (a null callback, filed in the shared
// slot of its method), or a slot of its own (a function with callback information).
enum class Slot { none, own };

// Parses text written in a test table. Bad JSON is recorded as a failure that quotes the text, and
// the test carries on with a default Value instead of stopping.
Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    // The expectation above does not end the function, so the result must be tested again before
    // it is dereferenced.
    return value ? *value : Value();
}

// The launcher's answer to a call: the JSON of a value, "" for none, or "!" and
// the JSON of an error (a text or an object with "localized").
std::string answer(std::string_view value) {
    return std::string(value);
}
// The mark cannot be mistaken for a value, because no JSON text begins with "!". failure(R"("x")")
// gives !"x", which deliver turns into an error holding the text x.
std::string failure(std::string_view error) {
    return "!" + std::string(error);
}
const std::string kNoValue;

// Completes a recorded call in the launcher's place, choosing between no value, an error and a
// value by the first character of the spec.
void deliver(const JSCallback& completion, const std::string& spec) {
    // The empty case has to come first, since front() on an empty string is undefined.
    if (spec.empty()) {
        // A success that carries no value, which is not the same as a JSON null. The tables expect
        // getItem to give undefined for it and allLocalStorageItems to give {}.
        completion.completion(std::optional<Value>());
    } else if (spec.front() == '!') {
        // substr(1) drops the mark, so only the JSON behind it is parsed. The view points into
        // spec, which outlives the call.
        completion.completion(std::unexpected(JSError(json(std::string_view(spec).substr(1)))));
    } else {
        completion.completion(std::optional<Value>(json(spec)));
    }
}

// Adds the loaded API script and a way to observe a promise to the recording fixture. Exceptions
// that reach the engine's handler fail a test in the base TearDown, so expressions under test must
// turn their errors into rejections, which start takes care of.
class KolvaneAPIMethodsTest : public KolvaneAPIScriptTest {
  protected:
    void SetUp() override {
        // The base installs the exception and API handlers, so this comes before the script is
        // loaded; otherwise calls or exceptions during loading would go unrecorded.
        KolvaneAPIScriptTest::SetUp();
        load("");
    }
    // Starts the expression; its outcome lands in `outcome` as the JSON text of the
    // value ("undefined" for none) or "Error: " and the message of a rejection.
    void start(std::string_view expression) {
        // The expression runs inside a then callback, so even a synchronous throw becomes a
        // rejection and lands in `outcome`. It is pasted in as an arrow function's body and must
        // therefore be a single expression that does not begin with a brace. JSON.stringify puts
        // quotes around texts, so a resolved text 'pending' or 'undefined' reads "pending" or
        // "undefined" with its quotes and cannot be confused with the bare markers. A rejection
        // with something other than an Error gets a prefix of its own, which no expected outcome
        // in the tables has.
        evaluate("globalThis.outcome = 'pending';"
                 "Promise.resolve().then(() => " +
                 std::string(expression) +
                 ").then("
                 "  v => outcome = v === undefined ? 'undefined' : JSON.stringify(v),"
                 "  e => outcome = (e instanceof Error ? e.name + ': ' : 'not an Error: ') + e.message);");
    }
};

// Every method: what each function sends, and what it makes of the launcher's answer.
TEST_F(KolvaneAPIMethodsTest, EachFunctionSendsItsMethodAndReadsTheAnswer) {
    // One row stands for one expression that makes exactly one bridge call and is answered once.
    struct Case {
        std::string expression;
        std::string nameSpace;
        std::string method;
        // Parsed before it is compared, so the spacing in a row is free. A property whose value is
        // undefined must be absent here, as with `when` in the setItem row.
        std::string arguments; // JSON
        Slot slot;
        // In the form deliver reads; build it with answer, failure or kNoValue.
        std::string answer;
        // In the form start writes, so a resolved text carries its JSON quotes: the id T-1 is
        // expected as "T-1" with them.
        std::string outcome;
    };
    // Some rows pin down conversions made by the script. uuids sends one less than the count asked
    // for, 3 becoming 2 and 1 becoming 0, and cuts the answer to the count asked for, so A and B
    // shrink to A for uuids(1). A timeout of 250.7 is sent as 250. The stat date 86400000.5 is
    // read as milliseconds since 1970, giving the start of 2 January, and a date left out of the
    // answer stays out of the result. Numbers given as texts are sent as texts: key 7 becomes "7".
    const std::vector<Case> cases = {
        {"Kolvane.debug.ping({a: 1})", "debug", "ping", R"({"a": 1})", Slot::none, answer("true"), "true"},
        {"Kolvane.debug.log({level: 'info', message: ['a', 2, {b: true}]})", "debug", "log",
         R"({"level": "info", "message": ["a", "2", "{\"b\":true}"]})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.debug.log({message: 'x'})", "debug", "log", R"({"level": "debug", "message": ["x"]})", Slot::none,
         answer("true"), "undefined"},
        {"Kolvane.app.open('https://example.com/a?b=1')", "app", "open",
         R"({"launch": {"type": "url", "url": "https://example.com/a?b=1"}})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.open('~/notes.txt')", "app", "open", R"({"launch": {"type": "file", "path": "~/notes.txt"}})",
         Slot::none, answer("true"), "undefined"},
        {"Kolvane.app.open({path: '/tmp/a b'})", "app", "open", R"({"launch": {"type": "file", "path": "/tmp/a b"}})",
         Slot::none, answer("true"), "undefined"},
        {"Kolvane.app.open({application: 'Editor', arguments: ['-n', 3]})", "app", "open",
         R"({"launch": {"type": "app", "name": "Editor", "arguments": ["-n", "3"]}})", Slot::none, answer("true"),
         "undefined"},
        {"Kolvane.app.open({reveal: ['/a', '/b']})", "app", "open",
         R"({"launch": {"type": "finder", "paths": ["/a", "/b"]}})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.app.setClipboardContents({text: 'hi', name: 'greeting', shouldCloseWindow: true})", "app",
         "setClipboardContents",
         R"({"contents": {"type": "text", "text": "hi", "name": "greeting"}, "shouldCloseWindow": true})", Slot::none,
         answer("true"), "undefined"},
        {"Kolvane.Clipboard.copy('hi')", "app", "setClipboardContents",
         R"({"contents": {"type": "text", "text": "hi"}})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.Clipboard.clear()", "app", "clearClipboardContents", "{}", Slot::none, answer("true"), "undefined"},
        {"Kolvane.app.setTimeout({milliseconds: 250.7, onTimeout() {}})", "app", "setTimeout",
         R"({"milliseconds": 250})", Slot::own, answer(R"("T-1")"), R"("T-1")"},
        {"Kolvane.app.clearTimeout('T-1')", "app", "clearTimeout", R"({"id": "T-1"})", Slot::none, answer("true"),
         "undefined"},
        {"Kolvane.app.localStorage.allItems()", "app", "allLocalStorageItems", "{}", Slot::none,
         answer(R"({"a": 1, "b": "x"})"), R"({"a":1,"b":"x"})"},
        {"Kolvane.app.allLocalStorageItems()", "app", "allLocalStorageItems", "{}", Slot::none, kNoValue, "{}"},
        {"Kolvane.app.localStorage.getItem('k')", "app", "getLocalStorageItem", R"({"key": "k"})", Slot::none,
         answer(R"({"n": [1, 2]})"), R"({"n":[1,2]})"},
        {"Kolvane.LocalStorage.getItem('missing')", "app", "getLocalStorageItem", R"({"key": "missing"})", Slot::none,
         kNoValue, "undefined"},
        {"Kolvane.app.localStorage.setItem('k', {n: [1, 2], when: undefined})", "app", "setLocalStorageItem",
         R"({"key": "k", "value": {"n": [1, 2]}})", Slot::none, kNoValue, "undefined"},
        {"Kolvane.app.localStorage.removeItem(7)", "app", "removeLocalStorageItem", R"({"key": "7"})", Slot::none,
         answer("true"), "undefined"},
        {"Kolvane.app.localStorage.clear()", "app", "clearLocalStorage", "{}", Slot::none, kNoValue, "undefined"},
        {"Kolvane.showToast({title: 'Saved'})", "app", "showToast", R"({"style": "success", "title": "Saved"})",
         Slot::none, answer("true"), R"({"style":"success","title":"Saved"})"},
        {"Kolvane.app.showToast({style: Kolvane.Toast.Style.Failure, title: 'T', message: 'M'})", "app", "showToast",
         R"({"style": "failure", "title": "T", "message": "M"})", Slot::none, answer("true"),
         R"({"style":"failure","title":"T","message":"M"})"},
        {"Kolvane.hideToast()", "app", "hideToast", "{}", Slot::none, answer("true"), "undefined"},
        {"Kolvane.app.changeToast({message: 'M2'})", "app", "changeToast", R"({"message": "M2"})", Slot::none,
         answer("true"), "undefined"},
        {"Kolvane.fs.readTextFile('a.txt')", "fs", "readTextFile", R"({"path": "a.txt"})", Slot::none,
         answer(R"("text")"), R"("text")"},
        {"Kolvane.fs.writeTextFile('a.txt', 'x', {append: true})", "fs", "writeTextFile",
         R"({"path": "a.txt", "data": "x", "options": {"append": true}})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.fs.writeTextFile('a.txt', 12)", "fs", "writeTextFile", R"({"path": "a.txt", "data": "12"})",
         Slot::none, answer("true"), "undefined"},
        {"Kolvane.fs.exists('~/a')", "fs", "exists", R"({"path": "~/a"})", Slot::none, answer("false"), "false"},
        {"Kolvane.fs.copy('a', 'b', {overwrite: false})", "fs", "copy",
         R"({"fromPath": "a", "toPath": "b", "options": {"overwrite": false}})", Slot::none, answer("true"),
         "undefined"},
        {"Kolvane.fs.rename('a', 'b')", "fs", "rename", R"({"oldPath": "a", "newPath": "b"})", Slot::none,
         answer("true"), "undefined"},
        {"Kolvane.fs.remove('a')", "fs", "remove", R"({"path": "a"})", Slot::none, answer("true"), "undefined"},
        {"Kolvane.fs.stat('a').then(s => [s.fileType, s.size, s.modificationDate.toISOString(), s.isFile,"
         " 'creationDate' in s])",
         "fs", "stat", R"({"path": "a"})", Slot::none,
         answer(R"({"fileType": "File", "size": 3, "modificationDate": 86400000.5, "isFile": true})"),
         R"(["File",3,"1970-01-02T00:00:00.000Z",true,false])"},
        {"Kolvane.fs.makeDirectory('d')", "fs", "makeDirectory", R"({"path": "d"})", Slot::none, answer("true"),
         "undefined"},
        {"Kolvane.fs.readDirectory('d')", "fs", "readDirectory", R"({"path": "d"})", Slot::none,
         answer(R"(["x", "y"])"), R"(["x","y"])"},
        {"Kolvane.utils.uuid()", "utils", "uuid", "{}", Slot::none, answer(R"("U-1")"), R"("U-1")"},
        {"Kolvane.utils.uuids(3)", "utils", "uuids", R"({"count": 2})", Slot::none, answer(R"(["A", "B", "C"])"),
         R"(["A","B","C"])"},
        {"Kolvane.utils.uuids(1)", "utils", "uuids", R"({"count": 0})", Slot::none, answer(R"(["A", "B"])"),
         R"(["A"])"},
        {"Kolvane.utils.base64Encode('hi')", "utils", "base64Encode", R"({"input": "hi"})", Slot::none,
         answer(R"("aGk=")"), R"("aGk=")"},
        {"Kolvane.utils.base64Decode('aGk=')", "utils", "base64Decode", R"({"input": "aGk="})", Slot::none,
         answer(R"("hi")"), R"("hi")"},
        {"Kolvane.net.cancelHTTPRequest('R-1')", "net", "cancelHTTPRequest", R"({"id": "R-1"})", Slot::none, kNoValue,
         "undefined"},
        // Failures reject with the launcher's localized text.
        {"Kolvane.fs.readTextFile('nothing')", "fs", "readTextFile", R"({"path": "nothing"})", Slot::none,
         failure(R"({"localized": "File doesn't exist at path: ~/nothing", "debug": "D"})"),
         "Error: File doesn't exist at path: ~/nothing"},
        {"Kolvane.showToast({style: 'failure', title: 'T'})", "app", "showToast",
         R"({"style": "failure", "title": "T"})", Slot::none, failure(R"("Missing required argument for toast")"),
         "Error: Missing required argument for toast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // Calls pile up over the whole table, so the current length is the index the next call
        // will get: 0 for the first row if loading made none, then 1.
        const auto before = callCount();
        start(c.expression);
        // Waits for the call and takes a copy, whose shared pointers keep the callback and
        // completion alive. If the call is still absent after the wait, at() throws and the
        // remaining rows do not run.
        auto made = call(before);
        EXPECT_EQ(made.nameSpace, c.nameSpace);
        EXPECT_EQ(made.method, c.method);
        // Wrapping the map makes both sides a Value, so a mismatch is printed as JSON through
        // PrintTo.
        EXPECT_EQ(Value(made.arguments), json(c.arguments));
        if (c.slot == Slot::none) {
            // The callback object itself must exist even when nothing is to be called; only its
            // function is absent.
            EXPECT_FALSE(made.callback->hasFunction());
        } else {
            EXPECT_TRUE(made.callback->hasFunction());
            // Only the presence of callback information is checked, not its content.
            EXPECT_FALSE(made.callback->info().empty());
        }
        // Must stay ahead of deliver: it shows that the promise waits for the launcher's answer
        // and does not settle on sending alone.
        EXPECT_EQ(text("outcome"), "pending");
        deliver(*made.completion, c.answer);
        EXPECT_EQ(settled("outcome"), c.outcome);
        // Counted after the outcome has settled, so a second call made while the answer was being
        // handled would show up too.
        EXPECT_EQ(callCount(), before + 1);
    }
}

// What is refused before anything is sent.
TEST_F(KolvaneAPIMethodsTest, ArgumentsThatCannotWorkRejectWithoutACall) {
    struct Case {
        std::string expression;
        std::string outcome;
    };
    // uuids(0) is the one row that resolves: an empty list needs no launcher, and one less than 0
    // would be no usable count. The method names in the messages keep the caller's spelling, as
    // the lower-case connect shows.
    const std::vector<Case> cases = {
        {"Kolvane.utils.uuids(0)", "[]"},
        {"Kolvane.utils.uuids(-1)", "TypeError: uuids needs a count that is a whole number of at least 0"},
        {"Kolvane.utils.uuids(1.5)", "TypeError: uuids needs a count that is a whole number of at least 0"},
        {"Kolvane.app.open({})", "TypeError: open needs a URL, a path, an application or paths to reveal"},
        {"Kolvane.net.resumeHTTPRequest({method: 'TRACE', url: 'http://127.0.0.1/'})",
         "TypeError: Unsupported HTTP method: TRACE"},
        {"fetch('http://127.0.0.1/', {method: 'connect'})", "TypeError: Unsupported HTTP method: connect"},
        {"Kolvane.net.resumeHTTPRequest({method: 'GET'})", "TypeError: An HTTP request needs a URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        start(c.expression);
        // Nothing is delivered here, so the promise has to settle by itself.
        EXPECT_EQ(settled("outcome"), c.outcome);
    }
    // Checked once for the whole table, so a failure here does not tell which expression made the
    // call. It also relies on loading the script making none.
    EXPECT_EQ(callCount(), 0u);
}

// Every function with a required argument: leaving it out or giving a value of
// another kind rejects with a TypeError that names it, and nothing is sent (no
// file called "undefined", no text "undefined" written).
TEST_F(KolvaneAPIMethodsTest, AMissingOrMistypedRequiredArgumentRejectsWithATypeErrorNamingIt) {
    struct Case {
        std::string expression;
        std::string outcome;
    };
    // The messages name the function that does the checking, which may differ from the path that
    // was called: app.setLocalStorageItem reports LocalStorage.setItem. Numbers pass as texts, as
    // the first table shows with writeTextFile and 12, while booleans, null, objects and arrays do
    // not. The reverse is refused as well: '5' is no number of milliseconds. An undefined value is
    // refused by setItem when it is the whole value, though it is merely dropped when nested in an
    // object.
    const std::vector<Case> cases = {
        {"Kolvane.call(undefined, 'ping')", "TypeError: call's namespace must be a text"},
        {"Kolvane.call('debug')", "TypeError: call's method must be a text"},
        {"Kolvane.call('debug', 'ping', 'x')", "TypeError: call's args must be an object"},
        {"Kolvane.debug.log()", "TypeError: debug.log's options must be an object"},
        {"Kolvane.debug.log({level: 'info'})", "TypeError: debug.log's message must be given"},
        {"Kolvane.open()", "TypeError: open needs a URL, a path, an application or paths to reveal"},
        {"Kolvane.open({url: null})", "TypeError: open's url must be a text"},
        {"Kolvane.open({path: {}})", "TypeError: open's path must be a text"},
        {"Kolvane.open({application: true})", "TypeError: open's application must be a text"},
        {"Kolvane.open({reveal: ['/a', undefined]})", "TypeError: open's reveal must be a text"},
        {"Kolvane.app.setClipboardContents()", "TypeError: app.setClipboardContents's options must be an object"},
        {"Kolvane.app.setClipboardContents({name: 'n'})", "TypeError: app.setClipboardContents's text must be a text"},
        {"Kolvane.Clipboard.copy()", "TypeError: Clipboard.copy's text must be a text"},
        {"Kolvane.Clipboard.copy({})", "TypeError: Clipboard.copy's text must be a text"},
        {"Kolvane.app.setTimeout()", "TypeError: app.setTimeout's options must be an object"},
        {"Kolvane.app.setTimeout({onTimeout() {}})",
         "TypeError: app.setTimeout's milliseconds must be a finite number"},
        {"Kolvane.app.setTimeout({milliseconds: '5', onTimeout() {}})",
         "TypeError: app.setTimeout's milliseconds must be a finite number"},
        {"Kolvane.app.setTimeout({milliseconds: Infinity, onTimeout() {}})",
         "TypeError: app.setTimeout's milliseconds must be a finite number"},
        {"Kolvane.app.setTimeout({milliseconds: 5})", "TypeError: app.setTimeout's onTimeout must be a function"},
        {"Kolvane.app.clearTimeout()", "TypeError: app.clearTimeout's id must be a text"},
        {"Kolvane.LocalStorage.getItem()", "TypeError: LocalStorage.getItem's key must be a text"},
        {"Kolvane.LocalStorage.setItem(undefined, 1)", "TypeError: LocalStorage.setItem's key must be a text"},
        {"Kolvane.LocalStorage.setItem('k')", "TypeError: LocalStorage.setItem's value must be a JSON value"},
        {"Kolvane.LocalStorage.setItem('k', () => 1)", "TypeError: LocalStorage.setItem's value must be a JSON value"},
        {"Kolvane.app.setLocalStorageItem({}, 1)", "TypeError: LocalStorage.setItem's key must be a text"},
        {"Kolvane.app.localStorage.removeItem(null)", "TypeError: LocalStorage.removeItem's key must be a text"},
        {"Kolvane.showToast()", "TypeError: showToast's options must be an object"},
        {"Kolvane.showToast({style: 'failure'})", "TypeError: showToast's title must be a text"},
        {"Kolvane.app.showToast({title: undefined})", "TypeError: showToast's title must be a text"},
        {"new Kolvane.Toast({title: 'T'}).update('x')", "TypeError: Toast.update's changes must be an object"},
        {"Kolvane.fs.readTextFile()", "TypeError: fs.readTextFile's path must be a text"},
        {"Kolvane.fs.writeTextFile('a.txt')", "TypeError: fs.writeTextFile's data must be a text"},
        {"Kolvane.fs.writeTextFile(undefined, 'x')", "TypeError: fs.writeTextFile's path must be a text"},
        {"Kolvane.fs.writeTextFile('a.txt', {})", "TypeError: fs.writeTextFile's data must be a text"},
        {"Kolvane.fs.exists()", "TypeError: fs.exists's path must be a text"},
        {"Kolvane.fs.copy('a.txt')", "TypeError: fs.copy's toPath must be a text"},
        {"Kolvane.fs.copy(undefined, 'b.txt')", "TypeError: fs.copy's fromPath must be a text"},
        {"Kolvane.fs.rename('a.txt')", "TypeError: fs.rename's newPath must be a text"},
        {"Kolvane.fs.rename(null, 'b.txt')", "TypeError: fs.rename's oldPath must be a text"},
        {"Kolvane.fs.remove()", "TypeError: fs.remove's path must be a text"},
        {"Kolvane.fs.stat([])", "TypeError: fs.stat's path must be a text"},
        {"Kolvane.fs.makeDirectory()", "TypeError: fs.makeDirectory's path must be a text"},
        {"Kolvane.fs.readDirectory(false)", "TypeError: fs.readDirectory's path must be a text"},
        {"Kolvane.utils.uuids()", "TypeError: uuids needs a count that is a whole number of at least 0"},
        {"Kolvane.utils.base64Encode()", "TypeError: utils.base64Encode's text must be a text"},
        {"Kolvane.utils.base64Decode(null)", "TypeError: utils.base64Decode's base64 must be a text"},
        {"Kolvane.net.resumeHTTPRequest()", "TypeError: An HTTP request needs a URL"},
        {"Kolvane.net.resumeHTTPRequest({url: {}})", "TypeError: An HTTP request's url must be a text"},
        {"Kolvane.net.cancelHTTPRequest()", "TypeError: net.cancelHTTPRequest's id must be a text"},
        {"fetch()", "TypeError: fetch's input must be a URL text or an object with a url"},
        {"Kolvane.fetch({})", "TypeError: fetch's input must be a URL text or an object with a url"},
        {"Kolvane.render()", "TypeError: Expected a view at /root, found undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        start(c.expression);
        EXPECT_EQ(settled("outcome"), c.outcome);
    }
    // Covers the Toast row as well: constructing a toast without showing it must send nothing.
    EXPECT_EQ(callCount(), 0u);
}

// Every call without events passes no callback, so the launcher files nothing
// for it beyond the one shared slot of its method.
TEST_F(KolvaneAPIMethodsTest, CallsWithoutEventsPassNoCallback) {
    // The call is left unanswered, because only what was sent matters here.
    start("Kolvane.fs.exists('a')");
    // call(0) waits until the call is recorded; index 0 is right only as long as loading the
    // script makes no call.
    EXPECT_FALSE(call(0).callback->hasFunction());
    // Goes further than the first table, which checks for a missing function but not that the
    // information is empty too.
    EXPECT_EQ(call(0).callback->info(), ValueMap{});
}

} // namespace
} // namespace kolvane
