// The real kolvane-command-host, started by a launcher stub as the launcher starts it.
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "KolvaneCommands/XPC/LauncherStub.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/XPC/XPCFrame.hpp"
#include "Platform/XPC/XPCTestSupport.hpp"
#include "support/ScopedUserDefault.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::LauncherStub;

// The service comes from the build tree, so it must be built before these tests run; the first
// test asserts that it exists.
const fs::path kService = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane-command-host";
const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures";

// The default export awaits its call, so the load stays unanswered until the test replies to
// "greet" with "hello"; another reply makes the command throw. The event handler builds its text
// from the event: type "tick" with data 3 gives "seen tick:3".
constexpr std::string_view kCommand = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    const answer = await kolvane.call("app", "greet", {who: "world"}, {
        onEvent: (event) => "seen " + event.type + ":" + JSON.stringify(event.data),
    });
    if (answer !== "hello") throw new Error("unexpected " + answer);
};
)";

// Its "loop" events never return; the others are answered.
constexpr std::string_view kStuckCommand = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    await kolvane.call("app", "watch", {}, {
        onEvent: (event) => {
            if (event.type === "loop") for (;;) {}
            return "seen " + event.type;
        },
    });
};
)";

// Everything written to descriptor 2 (where the service's log goes) while `body` runs.
std::string captureStandardError(const std::function<void()>& body) {
    // Text still buffered goes to the old destination before the descriptor changes.
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    // The old descriptor is kept as a duplicate, to be put back afterwards. Number 2 itself is
    // replaced, not just the stream, because a service started inside `body` inherits the
    // descriptor.
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    // The file is read soon after this returns, so `body` must wait for the service to end if its
    // last log lines are to be found.
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    // Writing leaves the file offset at the end, where a plain read would find nothing; pread
    // starts from 0 with an offset of its own. A count of 0 means the end and a negative one an
    // error: both stop the loop.
    for (off_t offset = 0;;) {
        auto count = pread(fileno(file), buffer, sizeof buffer, offset);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    std::fclose(file);
    return text;
}

// Package, script and identifier must agree: the command "stuck" is loaded from stuck.js and
// addressed as weather.stuck__dev, just as "search" is loaded from search.js and addressed as
// weather.search__dev.
class CommandHostTest : public testing::Test {
  protected:
    CommandHostTest() {
        test::writeFile(folder.path() / "search.js", kCommand);
        // The handlers may run after the fixture has gone: they hold only what they share.
        stub.connection->setServiceTerminationHandler(
            [terminations = terminations](Process::Termination termination) { terminations->add(termination); });
        stub.connection->setInterruptionHandler([interruptions = interruptions] { ++*interruptions; });
    }
    // Sends the load without waiting for its answer. The command's start waits for a call that the
    // test itself must answer, so waiting here would block both sides. Callers dereference the
    // result at once and so rely on the message having been sent.
    std::optional<std::shared_ptr<LauncherStub::Answers>> startLoad() {
        return stub.start(LauncherStub::loadSelector(), LauncherStub::packageData(test::weatherPackage(folder.path())));
    }

    // Members are destroyed in reverse order, so the stub goes before the folder that holds its
    // scripts.
    test::TemporaryDirectory folder;
    std::shared_ptr<test::Recorded<Process::Termination>> terminations =
        std::make_shared<test::Recorded<Process::Termination>>();
    std::shared_ptr<std::atomic<int>> interruptions = std::make_shared<std::atomic<int>>(0);
    LauncherStub stub{kService};
    const std::string commandId = "weather.search__dev";
};

TEST_F(CommandHostTest, RunsACommandAndEndsOnTerminate) {
    ASSERT_TRUE(fs::exists(kService));
    auto load = *startLoad();
    auto call = stub.dispatch(0);
    ASSERT_TRUE(call);
    // The service's own ping comes before anything that the command sends.
    EXPECT_EQ(stub.order(), (std::vector<std::string>{"ping", "dispatch"}));
    EXPECT_EQ(call->commandId, commandId);
    EXPECT_EQ(call->arguments, (ValueMap{{"who", "world"}}));
    // This reply lets the awaited call return; the default export then finishes and the load is
    // answered.
    call->reply.result(Value("hello"), std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    // An `Answer` holds a result, then an error. With neither, the load succeeded and returned no
    // value.
    EXPECT_EQ(load->first(), Answer{});

    // The default export has already returned, yet its event handler must still answer.
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kCallback,
                        LauncherStub::event(commandId, "app", "greet", "default", "tick", Value(3), "keepAlive")),
              (Answer{Value("seen tick:3"), std::nullopt}));
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(commandId))), Answer{});

    // The answer arrives before the process has gone, so its end is waited for separately.
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kTerminate), "Terminating");
    ASSERT_TRUE(test::waitFor([&] { return terminations->count() == 1; }));
    EXPECT_TRUE(terminations->values()[0].succeeded()) << terminations->values()[0].statusDescription();
}

// No terminate message is sent here: losing the connection must be enough for an exit with
// success. The ping first proves that a service is running.
TEST_F(CommandHostTest, ClosingTheConnectionEndsTheService) {
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
    stub.connection->invalidate();
    ASSERT_TRUE(test::waitFor([&] { return terminations->count() == 1; }));
    EXPECT_TRUE(terminations->values()[0].succeeded()) << terminations->values()[0].statusDescription();
}

TEST_F(CommandHostTest, ExceptionsArriveWithTheirOriginalPosition) {
    // The bundle replaces the search.js that the fixture wrote. The kolvane-commands module stays
    // external, so its `require` is left for the service to resolve, and the inline source map
    // travels inside the script itself.
    auto built = Process::run(
        {.executablePath = "/usr/bin/esbuild",
         .arguments = {(kFixtures / "broken.ts").string(), "--bundle", "--format=cjs", "--external:kolvane-commands",
                       "--sourcemap=inline", "--outfile=" + (folder.path() / "search.js").string()}});
    ASSERT_TRUE(built && built->succeeded()) << (built ? built->errors : built.error()->localizedDescription());
    auto answer = stub.load(test::weatherPackage(folder.path()));
    ASSERT_TRUE(answer);
    // The script threw before its end: the load fails with that, not with a second,
    // misleading failure of a script without exports.
    EXPECT_EQ(answer->error, Value("Error: refused early"));
    auto exception = stub.exception(0);
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->commandId, commandId);
    EXPECT_EQ(exception->exception.at("name"), Value("Error"));
    EXPECT_EQ(exception->exception.at("message"), Value("refused early"));
    // The path as the map gives it: esbuild writes it relative to the bundle.
    EXPECT_EQ(exception->exception.at("sourceURL"),
              Value(std::filesystem::relative(kFixtures / "broken.ts", folder.path()).string()));
    EXPECT_EQ(exception->exception.at("line"), Value(6));
    // Index 0 is the service's ping, so the exception is the next message the launcher receives.
    EXPECT_EQ(stub.order().at(1), "exception");
}

TEST_F(CommandHostTest, AnUnreadableSourceMapIsReportedInTheLog) {
    test::writeFile(folder.path() / "search.js",
                    "throw new Error('early');\n//# sourceMappingURL=data:application/json;base64,!!!\n");
    // The capture covers the service's whole life: its start, so that it inherits the redirected
    // descriptor, and its end, so that no log line comes too late.
    auto log = captureStandardError([&] {
        stub.load(test::weatherPackage(folder.path()));
        stub.exception(0);
        stub.text(XPCExtensionAPIProtocol::kTerminate);
        test::waitFor([&] { return terminations->count() == 1; });
    });
    auto exception = stub.exception(0);
    ASSERT_TRUE(exception);
    // The bad map must not cost the report itself: the exception still arrives with its message.
    EXPECT_EQ(exception->exception.at("message"), Value("early"));
    EXPECT_NE(log.find("Error] "), std::string::npos) << log;
    EXPECT_NE(log.find("Source map data couldn't be extracted from generated code"), std::string::npos) << log;
}

TEST_F(CommandHostTest, AServiceKilledMidCallFailsItsRepliesAndStartsAgain) {
    auto load = *startLoad();
    // Once the call has arrived and is left unanswered, the load is certain to be pending when the
    // process is killed.
    ASSERT_TRUE(stub.dispatch(0));
    auto pid = stub.connection->processIdentifier();
    ASSERT_TRUE(pid);
    // SIGKILL cannot be caught, so the service cannot answer any more; the pending load has to be
    // failed on the launcher's side.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1 && *interruptions == 1; }));
    EXPECT_EQ(load->first(), (Answer{std::nullopt, Value("Connection lost")}));
    ASSERT_TRUE(test::waitFor([&] { return terminations->count() == 1; }));
    EXPECT_FALSE(terminations->values()[0].succeeded());

    // The next message starts a new service.
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
    EXPECT_NE(stub.connection->processIdentifier(), pid);
}

TEST_F(CommandHostTest, AStuckCommandHoldsUpOnlyItselfAndTheServiceStillEndsWithItsConnection) {
    // Ten minutes is far longer than the test takes, so the time limit cannot be what frees the
    // stuck command.
    test::ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(600));
    test::writeFile(folder.path() / "stuck.js", kStuckCommand);
    auto stuckLoad = stub.start(LauncherStub::loadSelector(),
                                LauncherStub::packageData(test::weatherPackage(folder.path(), "stuck")));
    auto watch = stub.dispatch(0);
    ASSERT_TRUE(watch);
    // An empty reply ends the "watch" call, so the load completes while the event handler stays in
    // place for the "loop" event below.
    watch->reply.result(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return stuckLoad->count() == 1; }));
    EXPECT_EQ(stuckLoad->first(), Answer{});
    const std::string stuckId = "weather.stuck__dev";
    // Started rather than called, because waiting for the answer to this event would block the
    // test.
    auto stuck = stub.start(XPCExtensionAPIProtocol::kCallback,
                            LauncherStub::event(stuckId, "app", "watch", "default", "loop", std::nullopt, "keepAlive"));

    // Sent after the event that never returns: each is answered all the same.
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
    auto load = *startLoad();
    // Index 1, because the stuck command's "watch" was the first call that this stub received.
    auto greet = stub.dispatch(1);
    ASSERT_TRUE(greet);
    EXPECT_EQ(greet->commandId, commandId);
    greet->reply.result(Value("hello"), std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    EXPECT_EQ(load->first(), Answer{});
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kCallback,
                        LauncherStub::event(commandId, "app", "greet", "default", "tick", Value(3), "keepAlive")),
              (Answer{Value("seen tick:3"), std::nullopt}));
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kUnloadCommand, XPCArguments().set("id", Value(commandId))), Answer{});
    // Still unanswered after all the exchanges above, which shows that the loop was running
    // throughout them.
    EXPECT_EQ(stuck->count(), 0u);

    // Closing the connection ends the service while the command still runs.
    stub.connection->invalidate();
    ASSERT_TRUE(test::waitFor([&] { return terminations->count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(terminations->values()[0].succeeded()) << terminations->values()[0].statusDescription();
}

TEST_F(CommandHostTest, JavaScriptThatRunsPastTheLimitIsStoppedAndItsCallFails) {
    // The limit is short enough to stop each loop quickly. It also appears in the expected
    // message, so the two values must change together.
    test::ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(0.25));
    const std::string stopped = "Script stopped: it ran for longer than 0.25 seconds";
    test::writeFile(folder.path() / "stuck.js", kStuckCommand);
    // This one loops in the default export itself, so it is the load that fails; stuck.js loads
    // normally and loops only in an event.
    test::writeFile(folder.path() / "loop.js", "exports.default = () => { for (;;) {} };");

    // A command whose start never returns: its load fails, which reports the stop.
    EXPECT_EQ(stub.load(test::weatherPackage(folder.path(), "loop")), (Answer{std::nullopt, Value(stopped)}));

    // An event that never returns fails; the command answers its next events.
    auto load = stub.start(LauncherStub::loadSelector(),
                           LauncherStub::packageData(test::weatherPackage(folder.path(), "stuck")));
    auto watch = stub.dispatch(0);
    ASSERT_TRUE(watch);
    watch->reply.result(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
    EXPECT_EQ(load->first(), Answer{});
    const std::string stuckId = "weather.stuck__dev";
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kCallback,
                        LauncherStub::event(stuckId, "app", "watch", "default", "loop", std::nullopt, "keepAlive")),
              (Answer{std::nullopt, Value(stopped)}));
    // Sent to the same command after its handler was stopped: the stop ends one event, not the
    // command.
    EXPECT_EQ(stub.call(XPCExtensionAPIProtocol::kCallback,
                        LauncherStub::event(stuckId, "app", "watch", "default", "tick", std::nullopt, "keepAlive")),
              (Answer{Value("seen tick"), std::nullopt}));
    // Each stop was reported once, by the failure of what waited for it: no
    // exception repeats it (messages arrive in order, so none is still coming).
    EXPECT_EQ(std::ranges::count(stub.order(), "exception"), 0) << testing::PrintToString(stub.order());
}

TEST_F(CommandHostTest, TheServiceEndsAtItsMemoryLimit) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    test::ScopedUserDefault memory(CommandHostSettings::kMemoryLimitKey, Value(400));
    // Each array has 65,536 elements, and `kept` holds on to all of them, so collecting garbage
    // frees none. At eight bytes an element that is 512 KiB an array, and 800 of them reach 400
    // MiB.
    test::writeFile(folder.path() / "hog.js",
                    "exports.default = () => { const kept = []; for (;;) kept.push(new Array(1 << 16).fill(7)); };");
    auto log = captureStandardError([&] {
        // Below the limit, commands run.
        EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
        auto load = stub.start(LauncherStub::loadSelector(),
                               LauncherStub::packageData(test::weatherPackage(folder.path(), "hog")));
        ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(load->first(), (Answer{std::nullopt, Value("Connection lost")}));
        ASSERT_TRUE(test::waitFor([&] { return terminations->count() == 1; }));
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the count is checked again
    // before the first entry is read.
    ASSERT_EQ(terminations->count(), 1u);
    // Status 1 tells this end from a normal one with status 0 and from a kill by a signal.
    EXPECT_EQ(terminations->values()[0].statusDescription(), "exit status 1");
    EXPECT_EQ(*interruptions, 1);
    EXPECT_NE(log.find("its limit is 400 MiB: ending it"), std::string::npos) << log;
    // The next message starts a new service.
    EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kPing), "pong");
}

// The launcher may name the lowest level of log line that it shows: the service
// then writes none below it, and still writes those from that level up.
TEST(CommandHost, WritesNoLogLinesBelowTheLevelItIsGiven) {
    struct Case {
        std::string name;
        std::optional<std::string> level;
        bool writesDebugLines;
    };
    // Level "0" lets debug lines through, while "2" and "3" hold them back. "7" is no level and
    // must act as if none were given.
    const std::vector<Case> cases = {
        {"no level given", std::nullopt, true},
        {"debug", "0", true},
        {"warnings and errors", "2", false},
        {"errors", "3", false},
        {"not a level", "7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::writeFile(folder.path() / "search.js", kCommand);
        std::map<std::string, std::string> environment;
        // Without a level the variable is left out altogether, not set to an empty text.
        if (c.level) environment.emplace(CommandHostSettings::kLogLevelVariable, *c.level);
        auto log = captureStandardError([&] {
            // The stub is created inside the capture, so its service inherits both the redirected
            // descriptor and this environment.
            LauncherStub stub(kService, environment);
            auto ended = std::make_shared<std::atomic<bool>>(false);
            stub.connection->setServiceTerminationHandler([ended](Process::Termination) { *ended = true; });
            auto load = stub.start(LauncherStub::loadSelector(),
                                   LauncherStub::packageData(test::weatherPackage(folder.path())));
            auto call = stub.dispatch(0);
            ASSERT_TRUE(call);
            call->reply.result(Value("hello"), std::nullopt);
            ASSERT_TRUE(test::waitFor([&] { return load->count() == 1; }));
            // An event for a command identifier that does not parse is logged as an error.
            stub.start(XPCExtensionAPIProtocol::kCallback,
                       LauncherStub::event("no-separator", "app", "greet", "default", "tick", std::nullopt, "once"));
            EXPECT_EQ(stub.text(XPCExtensionAPIProtocol::kTerminate), "Terminating");
            ASSERT_TRUE(test::waitFor([&] { return ended->load(); }));
        });
        EXPECT_EQ(log.find("Call from JS: app.greet") != std::string::npos, c.writesDebugLines) << log;
        EXPECT_EQ(log.find("[Debug]") != std::string::npos, c.writesDebugLines) << log;
        // Expected in every case: even the strictest level here, "3", lets errors through.
        EXPECT_NE(log.find("Invalid command id: no-separator"), std::string::npos) << log;
    }
}

TEST(CommandHost, MalformedFramesEndTheServiceCleanly) {
    // Puts a correct length before any payload, so that these cases fail on their content. The
    // first and last cases write their own four length bytes: 2 before two bytes that are not
    // CBOR, and 0x7fffffff with nothing after it.
    auto frame = [](const Value& payload) { return XPCFrame::withLength(payload.toCBOR()); };
    struct Case {
        std::string name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"bad CBOR", {0, 0, 0, 2, 0xff, 0xff}},
        {"not a map", frame(Value(7))},
        {"an unknown selector", XPCFrame::encodeCall(1, "noSuchMessage:", {}, false)},
        {"a call without a sequence number", frame(Value(ValueMap{{"t", "call"}, {"sel", "pingWithReply:"}}))},
        {"an oversized frame", {0x7f, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sockets = XPCConnection::makeSocketPair();
        ASSERT_TRUE(sockets);
        Process::Configuration configuration{.executablePath = kService.string()};
        configuration.standardError = Process::Stream::nullDevice;
        // The service finds its end of the socket pair at descriptor 3.
        configuration.descriptors = {{sockets->second.get(), 3}};
        // Written before the service exists, because `run` returns only when it has ended. These
        // few bytes wait in the socket's buffer until then.
        ASSERT_EQ(::write(sockets->first.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        auto termination = Process::run(configuration);
        ASSERT_TRUE(termination);
        EXPECT_TRUE(termination->succeeded()) << termination->statusDescription() << termination->output;
        // Standard error is discarded here, so the error line is looked for in the captured
        // standard output.
        EXPECT_NE(termination->output.find("Error] "), std::string::npos) << termination->output;
    }
}

// A frame within the size limit that would cost gigabytes to decode, 60 million
// nulls in one list, is refused as a protocol error by its head: the service
// logs why and ends, never holding much more than the frame itself.
TEST(CommandHost, AFrameOfTooManyItemsEndsTheServiceWithoutTheMemoryToDecodeIt) {
    constexpr std::uint32_t kNulls = 60'000'000;
    Bytes payload = Value(ValueMap{{"args", Value(ValueMap{})},
                                   {"reply", Value(true)},
                                   {"sel", Value(std::string(XPCExtensionAPIProtocol::kPing))},
                                   {"seq", Value(1)},
                                   {"t", Value("call")}})
                        .toCBOR();
    // The arguments' empty map becomes {"x": [null, ...]}.
    const Bytes empty{0x64, 'a', 'r', 'g', 's', 0xa0};
    // The patch needs the map's exact place in the encoded bytes. `after` is the position just
    // behind it, so `after - 1` is the 0xa0 of the empty map.
    auto at = std::search(payload.begin(), payload.end(), empty.begin(), empty.end());
    ASSERT_NE(at, payload.end());
    const auto after = static_cast<std::size_t>(at - payload.begin()) + empty.size();
    // 0xa1 opens a map of one pair, 0x61 a text of one byte, and 0x9a a list whose length follows
    // in four bytes, highest first: 60,000,000 is 03 93 87 00.
    Bytes list{0xa1,
               0x61,
               'x',
               0x9a,
               static_cast<std::uint8_t>(kNulls >> 24),
               static_cast<std::uint8_t>(kNulls >> 16),
               static_cast<std::uint8_t>(kNulls >> 8),
               static_cast<std::uint8_t>(kNulls)};
    // 0xf6 is a CBOR null, one byte each, so the list adds 60 million bytes.
    list.resize(list.size() + kNulls, 0xf6);
    payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(after - 1));
    payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(after - 1), list.begin(), list.end());
    const auto frame = XPCFrame::withLength(std::move(payload));
    // Otherwise the service could refuse the frame for its size, and the item limit would go
    // untested.
    ASSERT_LT(frame.size(), XPCFrame::kMaximumSize);

    test::TemporaryDirectory folder;
    const auto logFile = folder.path() / "service.log";
    FileDescriptor log(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(log.isOpen());
    auto sockets = XPCConnection::makeSocketPair();
    ASSERT_TRUE(sockets);
    Process::Configuration configuration{.executablePath = kService.string()};
    configuration.standardOutput = Process::Stream::nullDevice;
    configuration.standardError = Process::Stream::nullDevice;
    // The log file takes the place of standard output. A file needs no reader, so the service can
    // log while the test is still busy writing the frame.
    configuration.descriptors = {{sockets->second.get(), 3}, {log.get(), STDOUT_FILENO}};
    auto pid = Process::start(configuration);
    ASSERT_TRUE(pid);
    // While the test held this end open too, the read loop below would not see the connection
    // close when the service ends.
    sockets->second.reset();

    // The service may have ended before it read all of the frame: a failed write is no failure here.
    (void)XPCFrame::write(sockets->first.get(), frame);
    // Its greeting may come first; then its end.
    for (;;) {
        auto read = XPCFrame::read(sockets->first.get());
        if (read.kind != XPCFrame::ReadResult::Kind::payload) break;
    }
    int status = 0;
    rusage usage{};
    // `wait4` also reports the resources used by this one child, which gives its peak memory.
    // Nothing else may collect the process first, or the call fails.
    ASSERT_EQ(::wait4(*pid, &status, 0, &usage), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto logged = test::readFile(logFile);
    // Byte 14 is where the list's first item would start: 1 byte opens the outer map, 5 hold
    // "args", 3 the inner map and "x", and 5 the list's head, which fills bytes 9 to 13.
    EXPECT_NE(logged.find("Malformed message: more than 2097152 items at byte 14"), std::string::npos) << logged;
    // Decoding the list whole took 3.4 GB; the frame itself is 60 MB.
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak KiB";
}

} // namespace
} // namespace kolvane
