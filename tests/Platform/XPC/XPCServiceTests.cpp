// Connections to a service in a process of its own: the test peer.
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/peer/TestPeerProtocols.hpp"
#include "XPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kolvane {
namespace {

using test::Recorded;
using test::ResultReply;
using test::waitFor;

// The object that the launcher side exports to the peer.
struct Launcher {
    // Collects one entry for each hello from a peer, which lets a test count how many service
    // processes have greeted the launcher.
    Recorded<std::string> hellos;
    static const XPCMessageTable<Launcher>& table() {
        static const XPCMessageTable<Launcher> table(
            test::testLauncherInterface(),
            {
                {"hello", [](Launcher& launcher, const XPCArguments&, XPCReply) { launcher.hellos.add("hello"); }},
                {"uppercaseWithText:reply:",
                 [](Launcher&, const XPCArguments& arguments, XPCReply reply) {
                     // The text is a copy that can be changed in place. The cast to unsigned char
                     // matters because toupper is undefined for negative values, which a plain
                     // char can hold.
                     auto text = arguments.text("text");
                     for (auto& c : text)
                         c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                     reply.result(Value(text), std::nullopt);
                 }},
            });
        return table;
    }
};

// A launcher-side connection to the test peer, with a record of what its handlers report. The
// handlers capture the shared records and not this struct, so a late call after the destructor
// still writes to live objects.
struct ServiceConnection {
    std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
    std::shared_ptr<XPCConnection> connection;
    std::shared_ptr<std::atomic<int>> interruptions = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> invalidations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Recorded<Process::Termination>> terminations = std::make_shared<Recorded<Process::Termination>>();
    std::shared_ptr<Recorded<std::string>> proxyErrors = std::make_shared<Recorded<std::string>>();

    explicit ServiceConnection(std::filesystem::path executable = KOLVANE_XPC_TEST_PEER) {
        // Nothing is started here: the process begins with the first message. The interface, the
        // exported object and the handlers are all set before the resume, so no early event is
        // missed.
        connection = XPCConnection::makeServiceConnection(std::move(executable));
        connection->setRemoteObjectInterface(test::testPeerInterface());
        connection->setExportedObject(launcher, Launcher::table());
        connection->setInterruptionHandler([count = interruptions] { ++*count; });
        connection->setInvalidationHandler([count = invalidations] { ++*count; });
        connection->setServiceTerminationHandler(
            [terminations = terminations](Process::Termination termination) { terminations->add(termination); });
        connection->resume();
    }
    ~ServiceConnection() { connection->invalidate(); }

    // Each call makes a new proxy, but all of them report to the same list, so a test can count
    // errors across its messages.
    XPCRemoteProxy proxy() const {
        return connection->remoteObjectProxyWithErrorHandler(
            [errors = proxyErrors](ErrorPtr error) { errors->add(error->localizedDescription()); });
    }

    // Sends a message without arguments and waits for its text. No answer in time gives nullopt,
    // which differs from any expected string.
    std::optional<std::string> text(std::string_view selector) const {
        auto answers = std::make_shared<Recorded<std::string>>();
        proxy().send(selector, {}, [answers](std::string text) { answers->add(std::move(text)); });
        if (!waitFor([&] { return answers->count() == 1; })) return std::nullopt;
        return answers->values()[0];
    }

    // The outer optional tells whether an answer came at all. An answer may itself hold neither a
    // result nor an error, and that is a valid reply.
    std::optional<ResultReply> result(std::string_view selector, XPCArguments arguments = {}) const {
        auto answers = std::make_shared<Recorded<ResultReply>>();
        proxy().send(selector, std::move(arguments),
                     [answers](std::optional<Value> result, std::optional<Value> error) {
                         answers->add({std::move(result), std::move(error)});
                     });
        if (!waitFor([&] { return answers->count() == 1; })) return std::nullopt;
        return answers->values()[0];
    }
};

TEST(XPCService, RoundTripsWithTheServiceProcessInBothDirections) {
    ServiceConnection service;
    EXPECT_FALSE(service.connection->processIdentifier()) << "started only by the first message";
    EXPECT_EQ(service.text("pingWithReply:"), "pong");
    // The hello is a separate message from the peer and isn't tied to the pong's arrival, so it is
    // waited for.
    EXPECT_TRUE(waitFor([&] { return service.launcher->hellos.count() == 1; }));

    auto pid = service.text("processIdentifierWithReply:");
    ASSERT_TRUE(pid && service.connection->processIdentifier());
    // The peer's own idea of its process must match the connection's, and differ from this
    // process, which shows that the answers cross a process boundary.
    EXPECT_EQ(*pid, std::to_string(*service.connection->processIdentifier()));
    EXPECT_NE(*pid, std::to_string(::getpid()));

    Value nested(ValueMap{{"bytes", Value(Bytes{1, 2, 3})}, {"null", Value()}, {"list", Value(ValueList{Value(1.5)})}});
    EXPECT_EQ(service.result("echoWithValue:reply:", XPCArguments().set("value", nested)),
              (ResultReply{nested, std::nullopt}));
    // Without the argument the echo has no result at all, which is distinct from a result that
    // holds a null value.
    EXPECT_EQ(service.result("echoWithValue:reply:"), (ResultReply{std::nullopt, std::nullopt}));

    // Fifty messages without replies are followed by one that asks for the list. The comparison is
    // by position, so a note that was lost or overtaken fails it.
    ValueList notes;
    for (int i = 0; i < 50; ++i) {
        notes.emplace_back("note " + std::to_string(i));
        service.proxy().send("noteWithText:", XPCArguments().set("text", notes.back()));
    }
    EXPECT_EQ(service.result("notesWithReply:"), (ResultReply{Value(notes), std::nullopt}));

    // The peer calls the launcher's object while it handles the call, and answers with that reply.
    EXPECT_EQ(service.result("askLauncherWithText:reply:", XPCArguments().set("text", Value("loud"))),
              (ResultReply{Value("LOUD"), std::nullopt}));
    EXPECT_EQ(service.proxyErrors->count(), 0u);
    // Neither count ever goes down, so a sum of 0 means that both handlers stayed silent.
    EXPECT_EQ(*service.interruptions + *service.invalidations, 0);
}

TEST(XPCService, TheServicesOutputGoesToTheLaunchersStandardError) {
    test::TemporaryDirectory folder;
    auto path = folder.path() / "stderr";
    // The close-on-exec flag keeps this descriptor itself out of the service. The copy that dup2
    // makes as standard error doesn't carry the flag, so the service inherits that one.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ServiceConnection service;
    // The service starts with the first message, taking our standard error as it is then.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    // Standard error is put back as soon as this returns, so the test relies on the process being
    // started within the call.
    service.proxy().send("printWithText:", XPCArguments().set("text", Value("printed by the service")));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(waitFor([&] { return test::readFile(path).find("printed by the service\n") != std::string::npos; }));
}

TEST(XPCService, AKilledServiceInterruptsAndTheNextMessageStartsANewOne) {
    test::XPCLogCapture log;
    ServiceConnection service;
    auto first = service.text("processIdentifierWithReply:");
    ASSERT_TRUE(first);
    auto pending = std::make_shared<Recorded<ResultReply>>();
    // This call is still unanswered when the process is killed, so the test can see what happens
    // to a reply that is under way.
    service.proxy().send("holdWithReply:", {}, [pending](std::optional<Value> result, std::optional<Value> error) {
        pending->add({std::move(result), std::move(error)});
    });
    ASSERT_EQ(::kill(std::stoi(*first), SIGKILL), 0);

    ASSERT_TRUE(waitFor([&] { return pending->count() == 1 && *service.interruptions == 1; }));
    // The lost call is reported twice over: its reply handler gets an error value, and the proxy's
    // error handler gets a text of its own.
    EXPECT_EQ(pending->values()[0], (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_EQ(service.proxyErrors->values(), std::vector<std::string>{"Connection interrupted"});
    ASSERT_TRUE(waitFor([&] { return service.terminations->count() == 1; }));
    EXPECT_EQ(service.terminations->values()[0].reason, Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(service.terminations->values()[0].status, SIGKILL);
    // An interruption leaves the connection usable, unlike an invalidation. The next message
    // depends on that.
    EXPECT_TRUE(service.connection->isValid());
    EXPECT_EQ(*service.invalidations, 0);

    auto second = service.text("processIdentifierWithReply:");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(service.text("pingWithReply:"), "pong");
    // One hello came from each of the two processes.
    EXPECT_TRUE(waitFor([&] { return service.launcher->hellos.count() == 2; }));
    // The new process must not answer the old call again, so both counts stay at one.
    EXPECT_EQ(pending->count(), 1u);
    EXPECT_EQ(service.proxyErrors->count(), 1u);
}

TEST(XPCService, InvalidatingEndsTheServiceWithStatusZero) {
    ServiceConnection service;
    ASSERT_EQ(service.text("pingWithReply:"), "pong");
    service.connection->invalidate();
    ASSERT_TRUE(waitFor([&] { return service.terminations->count() == 1; }));
    // Success here means that the process ended by itself with status 0, not by a signal as in the
    // test above.
    EXPECT_TRUE(service.terminations->values()[0].succeeded()) << service.terminations->values()[0].statusDescription();
    // The invalidation handler runs on the connection's queue, not before the process ends.
    EXPECT_TRUE(waitFor([&] { return *service.invalidations == 1; }));
    EXPECT_EQ(*service.interruptions, 0);

    // A call after the invalidation is still answered, with an error, so a caller waiting for its
    // reply doesn't hang.
    EXPECT_EQ(service.result("echoWithValue:reply:"), (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_EQ(service.proxyErrors->values(), std::vector<std::string>{"Connection invalidated"});
    // With no process identifier left, the call above can't have started another service.
    EXPECT_FALSE(service.connection->processIdentifier());
}

TEST(XPCService, AFailedStartInvalidatesTheConnection) {
    test::XPCLogCapture log;
    // Making the connection succeeds even with a path that doesn't exist. The failure shows only
    // when the first message tries to start the service.
    ServiceConnection service("/nonexistent/kolvane-service");
    EXPECT_EQ(service.result("echoWithValue:reply:"), (ResultReply{std::nullopt, Value("Connection lost")}));
    EXPECT_TRUE(waitFor([&] { return *service.invalidations == 1; }));
    EXPECT_EQ(service.proxyErrors->values(), std::vector<std::string>{"Connection invalidated"});
    EXPECT_TRUE(
        log.hasError("kolvane-service: could not start the service: Could not start /nonexistent/kolvane-service"))
        << log.all();
    // Dead for good: nothing is started again.
    service.proxy().send("noteWithText:", {});
    // This message has no reply, so the error handler is the only sign of its failure: the count
    // goes from 1 to 2.
    EXPECT_TRUE(waitFor([&] { return service.proxyErrors->count() == 2; }));
}

TEST(XPCService, AServiceStartedWithoutItsConnectionEndsWithStatusOne) {
    Process::Configuration configuration;
    configuration.executablePath = KOLVANE_XPC_TEST_PEER;
    // The peer is run directly, without a connection set up for it. Its standard error is
    // collected, so the reason it gives can be checked along with its status.
    auto termination = Process::run(configuration);
    ASSERT_TRUE(termination);
    EXPECT_EQ(termination->statusDescription(), "exit status 1");
    EXPECT_NE(termination->errors.find("Descriptor 3 is not a connection from the launcher"), std::string::npos)
        << termination->errors;
}

} // namespace
} // namespace kolvane
