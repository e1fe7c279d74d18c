// Values too deep, too large or not UTF-8, each way between a command in the
// real kolvane-command-host and the launcher's side: each fails its own call
// with a clear error, and the connection, its service and the command go on.
#include "KolvaneCommands/XPC/LauncherStub.hpp"
#include "LauncherProcess.hpp"
#include "Platform/XPC/XPCFrame.hpp"
#include "Platform/XPC/XPCTestSupport.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::LauncherStub;

const fs::path kService = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane-command-host";
const fs::path kOutsideText = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/outside-text";

// Each event of the launcher's "probe" is one case: the command sends a value
// ("send"), asks for one ("receive"), describes the event's own ("callback"),
// or answers with one ("answer"). What it makes: {"levels": n} lists in lists,
// {"size": n} a text of n "x", {"units": [...]} the text of those UTF-16 units,
// {"nulls": n} a list of n nulls.
constexpr std::string_view kProbe = R"(
var kolvane = require("kolvane-commands");
function make(spec) {
    if (spec.units !== undefined) return String.fromCharCode(...spec.units);
    if (spec.nulls !== undefined) return new Array(spec.nulls).fill(null);
    if (spec.size !== undefined) return "x".repeat(spec.size);
    let value = 1;
    for (let level = 0; level < spec.levels; level++) value = [value];
    return value;
}
function describe(value) {
    if (typeof value === "string")
        return value.length > 100 ? "text of " + value.length : "text " + JSON.stringify(value);
    let levels = 0;
    for (; Array.isArray(value); value = value[0]) levels++;
    return "levels " + levels;
}
exports.default = async () => {
    await kolvane.call("app", "probe", {}, {
        onEvent: async (event) => {
            try {
                switch (event.type) {
                case "send": await kolvane.call("app", "take", {value: make(event.data)}); return "taken";
                case "receive": return "received " + describe(await kolvane.call("app", "give", {}));
                case "callback": return describe(event.data);
                case "answer": return make(event.data);
                }
            } catch (error) {
                return "failed: " + error.message;
            }
        },
    });
};
)";

// Lists inside lists, `levels` of them, around 1.
Value nested(std::size_t levels) {
    Value value(1);
    for (std::size_t level = 0; level < levels; ++level)
        value = Value(ValueList{std::move(value)});
    return value;
}

std::size_t levelsOf(const Value& value) {
    std::size_t levels = 0;
    for (const Value* at = &value; at->isList() && !at->asList()->empty(); at = &at->asList()->front())
        ++levels;
    return levels;
}

// Whether the text is the pattern, where one "*" stands for any digits.
bool matches(std::string_view text, std::string_view pattern) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return text == pattern;
    const auto head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
    const auto middle = text.substr(head.size(), text.size() - head.size() - tail.size());
    return !middle.empty() && middle.find_first_not_of("0123456789") == std::string_view::npos;
}

constexpr std::string_view kCallbackSelector =
    "callbackWithCommandId:namespace:method:id:type:data:mode:error:completion:";
constexpr std::string_view kDispatchSelector =
    "dispatchMessageWithCommandId:namespace:method:arguments:callbackId:callbackInfo:completion:";

struct Case {
    std::string direction;
    // What the command makes ("send", "answer") or what the launcher's side sends ("receive", "callback").
    Value value;
    // The answer to the event, as `outcome` puts it.
    std::string expected;
    // For "send": the value as the launcher's side got it, when it did.
    std::optional<Value> arrived = std::nullopt;
};

std::string describeCase(const Case& c) {
    if (const auto* levels = c.value.find("levels")) return c.direction + " " + levels->description() + " levels";
    if (const auto* size = c.value.find("size")) return c.direction + " a text of " + size->description() + " bytes";
    if (const auto* nulls = c.value.find("nulls")) return c.direction + " " + nulls->description() + " nulls";
    if (c.value.isList() && c.value.asList()->size() > 1)
        return c.direction + " " + std::to_string(c.value.asList()->size()) + " nulls";
    if (c.value.isList()) return c.direction + " " + std::to_string(levelsOf(c.value)) + " levels";
    if (const auto* text = c.value.asString(); text && text->size() > 100)
        return c.direction + " a text of " + std::to_string(text->size()) + " bytes";
    return c.direction + " " + c.value.description();
}

std::vector<Case> cases() {
    const std::string notUTF8 = "caf\xe9";
    const std::string tooDeep = "Cannot encode a value nested deeper than 260 levels";
    const std::string notText = "Cannot encode text that is not UTF-8";
    const std::string callback = "Message " + std::string(kCallbackSelector) + " not sent: ";
    std::vector<Case> all;
    for (std::size_t levels = 250; levels <= 260; ++levels) {
        const Value spec(ValueMap{{"levels", Value(static_cast<std::int64_t>(levels))}});
        const std::string described = "levels " + std::to_string(levels);
        // The bridge takes a value as deep as the arguments' 256 levels allow, the wire carries that.
        if (levels < 256)
            all.push_back({"send", spec, "taken", nested(levels)});
        else
            all.push_back({"send", spec,
                           "failed: The arguments of app.take cannot be passed on: Cannot convert a value nested "
                           "deeper than 256 levels"});
        // The launcher's side sends a value as deep as its frame takes, and refuses a deeper one.
        all.push_back({"receive", nested(levels),
                       levels <= 258 ? "received " + described : "failed: Reply not sent: " + tooDeep});
        all.push_back({"callback", nested(levels), levels <= 258 ? described : "error " + callback + tooDeep});
        all.push_back(
            {"answer", spec, levels < 256 ? described : "error Cannot convert a value nested deeper than 256 levels"});
    }
    // Text that is not UTF-8 never leaves the launcher's side; a lone surrogate from JavaScript arrives repaired.
    all.push_back({"receive", Value(notUTF8), "failed: Reply not sent: " + notText});
    all.push_back({"callback", Value(notUTF8), "error " + callback + notText});
    const Value lone(ValueMap{{"units", ValueList{99, 97, 102, 0xD800}}});
    all.push_back({"send", lone, "taken", Value("caf\xef\xbf\xbd")});
    all.push_back({"answer", lone, "caf\xef\xbf\xbd"});
    // One text just over the frame's limit each way.
    const auto bigSize = static_cast<std::int64_t>(XPCFrame::kMaximumSize);
    const std::string tooLarge = "bytes exceed the limit of 67108864 bytes";
    const Value big(ValueMap{{"size", Value(bigSize)}});
    all.push_back({"send", big, "failed: Message " + std::string(kDispatchSelector) + " not sent: its * " + tooLarge});
    all.push_back(
        {"receive", Value(std::string(XPCFrame::kMaximumSize, 'x')), "failed: Reply not sent: its * " + tooLarge});
    all.push_back(
        {"callback", Value(std::string(XPCFrame::kMaximumSize, 'x')), "error " + callback + "its * " + tooLarge});
    all.push_back({"answer", big, "error Reply not sent: its * " + tooLarge});
    // A list of as many nulls as a frame may hold items: with its message around it, one too many each way.
    const auto items = static_cast<std::int64_t>(XPCFrame::kMaximumItems);
    const std::string tooMany = "Cannot encode a value of more than 2097152 items";
    const Value nulls(ValueMap{{"nulls", Value(items)}});
    all.push_back({"send", nulls, "failed: Message " + std::string(kDispatchSelector) + " not sent: " + tooMany});
    all.push_back({"receive", Value(ValueList(XPCFrame::kMaximumItems)), "failed: Reply not sent: " + tooMany});
    all.push_back({"callback", Value(ValueList(XPCFrame::kMaximumItems)), "error " + callback + tooMany});
    all.push_back({"answer", nulls, "error Reply not sent: " + tooMany});
    return all;
}

// What one answer to the launcher's side says: "error <text>", a text result
// itself, "levels <n>" for lists in lists.
std::string outcome(const Answer& answer) {
    if (answer.error)
        return "error " + (answer.error->asString() ? *answer.error->asString() : answer.error->description());
    if (!answer.result) return "(absent)";
    if (const auto* text = answer.result->asString())
        return text->size() > 1000 ? "text of " + std::to_string(text->size()) : *text;
    if (answer.result->isList()) return "levels " + std::to_string(levelsOf(*answer.result));
    return answer.result->description();
}

TEST(WireLimits, EachValueThatCannotCrossFailsItsOwnCallAndTheConnectionStays) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "search.js", kProbe);
    LauncherStub stub{kService};
    auto interruptions = std::make_shared<std::atomic<int>>(0);
    auto invalidations = std::make_shared<std::atomic<int>>(0);
    stub.connection->setInterruptionHandler([interruptions] { ++*interruptions; });
    stub.connection->setInvalidationHandler([invalidations] { ++*invalidations; });
    const std::string commandId = "weather.search__dev";

    auto load =
        stub.start(LauncherStub::loadSelector(), LauncherStub::packageData(test::weatherPackage(folder.path())));
    auto probe = stub.dispatch(0);
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->method, "probe");
    probe->reply.result(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    ASSERT_EQ(load->first(), Answer{});
    const auto service = stub.connection->processIdentifier();
    ASSERT_TRUE(service);

    std::size_t handled = 1;
    for (const auto& c : cases()) {
        SCOPED_TRACE(describeCase(c));
        // The value itself goes with "callback", what the command makes with "send" and "answer".
        auto data = c.direction == "receive" ? std::nullopt : std::optional<Value>(c.value);
        auto answers = stub.start(
            XPCExtensionAPIProtocol::kCallback,
            LauncherStub::event(commandId, "app", "probe", "default", c.direction, std::move(data), "keepAlive"));
        std::optional<Value> arrived;
        ASSERT_TRUE(test::waitFor(
            [&] {
                if (stub.dispatchCount() > handled) {
                    auto dispatch = stub.dispatch(handled++);
                    if (dispatch->method == "give") dispatch->reply.result(c.value, std::nullopt);
                    if (dispatch->method == "take") {
                        if (dispatch->arguments.count("value")) arrived = dispatch->arguments.at("value");
                        dispatch->reply.result(std::nullopt, std::nullopt);
                    }
                }
                return answers->count() > 0;
            },
            std::chrono::seconds(60)));
        const auto got = outcome(answers->first());
        EXPECT_TRUE(matches(got, c.expected)) << got.substr(0, 300) << "\nexpected " << c.expected;
        if (c.arrived) {
            EXPECT_TRUE(arrived == c.arrived) << (arrived ? arrived->description().substr(0, 300) : "none");
        }
    }

    // Nothing reset the connection or the service, and the command still answers.
    EXPECT_EQ(*interruptions, 0);
    EXPECT_EQ(*invalidations, 0);
    EXPECT_TRUE(stub.connection->isValid());
    EXPECT_EQ(stub.connection->processIdentifier(), service);
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
    EXPECT_EQ(
        stub.call(XPCExtensionAPIProtocol::kCallback,
                  LauncherStub::event(commandId, "app", "probe", "default", "callback", Value("still"), "keepAlive")),
        (Answer{Value("text \"still\""), std::nullopt}));
}

ValueMap logLine(std::string message) {
    return {{"type", "log"}, {"level", "info"}, {"message", std::move(message)}};
}

// Text from outside is decoded where it enters, as a runtime or a browser
// decodes it, and an event too large for the wire reaches its callback as an
// error: the run goes on to its end.
TEST(WireLimits, OutsideTextReachesTheCommandDecodedAndATooLargeEventAsAnError) {
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "caf\xe9.txt", "");
    test::writeFile(folder.path() / "plain.txt", "");
    test::HTTPTestServer server;
    server.route("/name", test::HTTPTestResponse{.headers = {{"X-Name", "caf\xe9"}}});
    server.route("/big", test::HTTPTestResponse{.body = std::string(XPCFrame::kMaximumSize, 'x')});

    auto result =
        test::runLauncher({"run", kOutsideText.string(), "--json", "--pref", "port=" + std::to_string(server.port()),
                           "--pref", "folder=" + folder.path().string()});
    ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
    ASSERT_EQ(result.lines.size(), 4u) << result.termination.output;
    EXPECT_EQ(result.lines[0], logLine("names \u2013 caf\ufffd.txt,plain.txt"));
    EXPECT_EQ(result.lines[1], logLine("header \u2013 caf\u00e9"));
    const auto* big = result.lines[2].count("message") ? result.lines[2].at("message").asString() : nullptr;
    ASSERT_TRUE(big) << result.termination.output;
    EXPECT_TRUE(matches(*big, "big \u2013 failed \u2013 The event of net.resumeHTTPRequest could not be passed to the "
                              "command: its * bytes exceed the limit of 67108864 bytes"))
        << *big;
    EXPECT_EQ(result.lines[3], (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "finished"}}));
    EXPECT_TRUE(result.linesOf("toast").empty()) << result.termination.output;
}

// A body that can never cross is not read to its end: the launcher stops the
// transfer at the limit, so that a server cannot make it hold all of a large
// body, and the command's request fails with why.
TEST(WireLimits, AResponseTooLargeForTheWireIsStoppedAtTheLimit) {
    test::TemporaryDirectory folder;
    test::HTTPTestServer server;
    server.route("/name", test::HTTPTestResponse{.headers = {{"X-Name", "plain"}}});
    constexpr std::size_t kBodySize = 200 * 1024 * 1024;
    server.route("/big", test::HTTPTestResponse{.delivery = test::HTTPTestResponse::Delivery::generated,
                                                .generatedSize = kBodySize});

    test::LauncherProcess launcher({"run", kOutsideText.string(), "--json", "--pref",
                                    "port=" + std::to_string(server.port()), "--pref",
                                    "folder=" + folder.path().string()});
    auto big = launcher.nextLine(
        [](const ValueMap& line) {
            return line.count("message") && line.at("message").asString() &&
                   line.at("message").asString()->starts_with("big");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(big) << testing::PrintToString(launcher.output());
    EXPECT_EQ(*big,
              logLine("big \u2013 failed \u2013 HTTP error: The response is too large: its body exceeds the limit "
                      "of 67108864 bytes."));
    // The launcher's peak so far (its transfer is over) is a small multiple of the limit, far from the body's size.
    const auto peak = test::peakResidentBytes(launcher.pid());
    launcher.closeInput();
    auto exit = launcher.nextLine("exit");
    ASSERT_TRUE(exit) << testing::PrintToString(launcher.output());
    EXPECT_EQ(*exit, (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "finished"}}));
    ASSERT_TRUE(peak);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine about double what a process holds.
    constexpr std::size_t kMultiple = 6;
#elif defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps four bytes of shadow for each byte a process touches.
    constexpr std::size_t kMultiple = 15;
#else
    constexpr std::size_t kMultiple = 3;
#endif
    EXPECT_LT(*peak, kMultiple * XPCFrame::kMaximumSize) << *peak;
}

} // namespace
} // namespace kolvane
