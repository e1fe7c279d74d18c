// A run against the real hub, with a client whose service the test plays.
#include "KolvaneKit/Extensions/Pasteboard+Additions.hpp"
#include "LauncherTestSupport.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kolvane::launcher {
namespace {

using namespace std::chrono_literals;

// A view that renders without an error. One test copies it to add actions.
const ValueMap kDetail{{"kind", "detailView"}, {"nodeId", "1"}, {"path", "/"}, {"markdown", "# Hi"}};

// Opens three layers in turn: whether an answer came, whether it is a success, and whether its
// value is true. A success without a value gives false.
bool isTrue(const std::optional<Result<std::optional<Value>>>& answer) {
    return answer && *answer && **answer == Value(true);
}

// Plays one command against the shared KolvaneAPI. A test starts a run whose client is a fake,
// sends messages as the command's script would, and feeds input lines or ends the input. It then
// drains the main queue, on the test thread, until the run is over or a line has appeared, and
// checks the recorded lines and the exit status.
class LauncherRunTest : public testing::Test {
  protected:
    // The standard defaults, the log store and the shared API belong to the process, so a test
    // must neither find entries of the one before nor leave its own defaults behind.
    void SetUp() override {
        UserDefaults::setStandardForTesting(defaults);
        OSLogStore::removeAllEntries();
        drainMainQueue(); // the test thread becomes the main thread
    }
    void TearDown() override {
        // The run goes before the API it works with is reset. The drain then works off what both
        // left in the queue, while the test's defaults are still in place.
        run.reset();
        KolvaneAPI::shared()->resetForTesting();
        drainMainQueue();
        OSLog::setDebugEnabled(false);
        UserDefaults::setStandardForTesting(nullptr);
    }

    // The default timeout of 20 s is longer than the 10 s that runUntilOver waits, so a run that
    // hangs fails its test there instead of ending with the status of a timeout.
    void start(std::string mode, std::chrono::milliseconds timeout = 20s) {
        auto package = kolvane::test::makePackage("greet", mode);
        DevelopmentPackage development{package, package.manifest->commands.front(), {}};
        run = LauncherRun::make({std::move(development), timeout, 20ms, 10ms}, recorded.output());
        // The client is handed over when the run asks for it, so settings such as holdReplies have
        // to be made before start.
        run->start([this](const std::shared_ptr<KolvaneAPI>&) { return client; });
    }
    // Used in both directions: with the long limit to see that the run ends, and with a short one,
    // expecting false, to see that something still holds it open.
    bool runUntilOver(std::chrono::milliseconds limit = 10s) {
        return drainMainQueueUntil([&] { return run->isOver(); }, limit);
    }
    bool runUntilLine(std::string_view type) {
        return drainMainQueueUntil([&] { return !recorded.lines(type).empty(); });
    }
    // A message of the command's script, as the service relays it.
    std::optional<Result<std::optional<Value>>> dispatch(std::string_view namespaceName, std::string_view method,
                                                         ValueMap arguments) {
        // Stays empty when the message gets no answer during the call itself, which isTrue counts
        // as a failure.
        std::optional<Result<std::optional<Value>>> answer;
        KolvaneAPI::shared()->dispatchMessage(
            commandId, namespaceName, method, std::move(arguments), [](Result<KolvaneAPI::CallbackParameters>) {}, {},
            [&](Result<std::optional<Value>> result) { answer = std::move(result); });
        return answer;
    }
    // For tests where the order of the lines matters and not their content. It expects a text
    // "type" in every line.
    std::vector<std::string> types() const {
        std::vector<std::string> types;
        for (const auto& line : recorded.lines())
            types.push_back(*line.at("type").asString());
        return types;
    }

    // Messages and exceptions are addressed with this raw id: extension, command and, after two
    // underscores, the last part that tells installations apart.
    const std::string commandId = "ext.greet__UUID-1";
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<kolvane::test::FakeCommandAPIClient> client =
        std::make_shared<kolvane::test::FakeCommandAPIClient>();
    // Declared before run, so it is destroyed after the run that writes to it.
    test::RecordedOutput recorded;
    std::shared_ptr<LauncherRun> run;
};

TEST_F(LauncherRunTest, ACommandWithoutViewEndsOnceItsLoadIsAnsweredAndInputHasEnded) {
    // Keeps the load unanswered until completeLoad, so the test decides when that condition is
    // met.
    client->holdReplies = true;
    start("no-view");
    run->endInput();
    ASSERT_TRUE(isTrue(dispatch("debug", "log", {{"message", ValueList{"hello", 2}}, {"level", "warn"}})));
    ASSERT_TRUE(runUntilLine("log"));
    // Input has ended and a log line has been shown, yet the open load alone holds the run.
    EXPECT_FALSE(runUntilOver(100ms)) << recorded.text();

    // Answers the first load, index 0, with the very command it asked for, which counts as a
    // success.
    client->completeLoad(0, client->loads().at(0));
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(run->exitStatus(), 0);
    auto lines = recorded.lines();
    ASSERT_EQ(lines.size(), 2u) << recorded.text();
    // The two values of the message, "hello" and 2, are joined into one text with a dash between
    // them.
    EXPECT_EQ(lines[0], (ValueMap{{"type", "log"}, {"level", "warn"}, {"message", "hello – 2"}}));
    EXPECT_EQ(lines[1], (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "finished"}}));
}

TEST_F(LauncherRunTest, ARunningTimerKeepsTheRunGoing) {
    start("no-view");
    run->endInput();
    // The timer's work holds until the test lets it go: however late this thread
    // looks at the run, the timer is still pending then.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // Shared, because the timer's callback holds both flags too and may still be running when the
    // test returns. Atomic, because that callback and the test can be on different threads.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    KolvaneAPI::shared()->dispatchMessage(
        commandId, "app", "setTimeout", {{"milliseconds", 200}},
        [released, fired](Result<KolvaneAPI::CallbackParameters>) {
            kolvane::test::waitFor([&] { return released->load(); });
            *fired = true;
        },
        {}, [](Result<std::optional<Value>>) {});
    // 300 ms is longer than the 200 ms of the timer, so it is the unfinished work of the timer,
    // not just its delay, that holds the run here.
    EXPECT_FALSE(runUntilOver(300ms)) << recorded.text();
    EXPECT_FALSE(*fired);
    *released = true;
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_TRUE(*fired);
    EXPECT_EQ(types(), std::vector<std::string>{"exit"});
}

TEST_F(LauncherRunTest, AFailedLoadEndsWithStatusOne) {
    client->holdReplies = true;
    start("view");
    run->endInput();
    client->completeLoad(0, std::unexpected(KolvaneError("The command's script has no default export")));
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(run->exitStatus(), 1);
    auto lines = recorded.lines();
    ASSERT_EQ(lines.size(), 2u) << recorded.text();
    EXPECT_EQ(
        lines[0],
        (ValueMap{{"type", "error"}, {"source", "load"}, {"message", "The command's script has no default export"}}));
    // The reason is still "finished": the run came to its end in the usual way, and only the
    // status tells of the failed load.
    EXPECT_EQ(lines[1], (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));
}

TEST_F(LauncherRunTest, AViewCommandWaitsForItsFirstRender) {
    start("view");
    run->endInput();
    // The load is not held back in this test, so only the missing render keeps the run open.
    EXPECT_FALSE(runUntilOver(150ms)) << recorded.text();
    ASSERT_TRUE(isTrue(dispatch("ui", "render", {{"model", kDetail}, {"patch", ValueList{}}})));
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(run->exitStatus(), 0);
    EXPECT_EQ(types(), (std::vector<std::string>{"render", "exit"}));
}

TEST_F(LauncherRunTest, ARenderErrorIsShownAndCountsAsShown) {
    start("view");
    run->endInput();
    // The message has no "model", so the render fails. The script is told just "Render error",
    // while the recorded line gives the cause, "Missing view".
    ASSERT_TRUE(dispatch("ui", "render", {{"patch", ValueList{}}}).value().error().localizedDescription() ==
                "Render error");
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    auto errors = recorded.lines("renderError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("message"), Value("Missing view"));
    // The error takes the place of the first render, so the view command can end, and unlike a
    // failed load it leaves the status at 0.
    EXPECT_EQ(run->exitStatus(), 0);
}

TEST_F(LauncherRunTest, AnExceptionShowsItsPositionAndEndsWithStatusOne) {
    start("no-view");
    run->endInput();
    // The load succeeds here; the logged exception alone makes the status 1. Its "sourceURL" comes
    // out as "file", and name, message and position are also joined into the description.
    KolvaneAPI::shared()->logException(*ExtensionId::fromRawValue(commandId), {{"name", "TypeError"},
                                                                               {"message", "x is undefined"},
                                                                               {"sourceURL", "src/index.ts"},
                                                                               {"line", 7},
                                                                               {"column", 3}});
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(run->exitStatus(), 1);
    auto exceptions = recorded.lines("exception");
    ASSERT_EQ(exceptions.size(), 1u) << recorded.text();
    EXPECT_EQ(exceptions[0], (ValueMap{{"type", "exception"},
                                       {"title", "Exception"},
                                       {"description", "TypeError: x is undefined [src/index.ts 7:3]"},
                                       {"name", "TypeError"},
                                       {"message", "x is undefined"},
                                       {"file", "src/index.ts"},
                                       {"line", 7},
                                       {"column", 3}}));
    // The exception's entry in the command's log is not shown twice.
    EXPECT_TRUE(recorded.lines("log").empty()) << recorded.text();
}

TEST_F(LauncherRunTest, TextModeShowsAnExceptionsStackWhenVerbose) {
    const ValueMap exception{
        {"name", "TypeError"},
        {"message", "x is undefined"},
        {"sourceURL", "src/index.ts"},
        {"line", 7},
        {"column", 3},
        {"frames", ValueList{ValueMap{{"function", "f"}, {"sourceURL", "src/index.ts"}, {"line", 7}, {"column", 3}},
                             ValueMap{{"sourceURL", "src/main.ts"}, {"line", 2}, {"column", 0}}}}};
    const std::string shown = "exception: TypeError: x is undefined [src/index.ts 7:3]\n";
    // One test for both settings, so the same exception shows that only the stack depends on
    // verbose.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "not verbose");
        test::RecordedOutput text;
        auto package = kolvane::test::makePackage("greet", "no-view");
        LauncherRun::Configuration configuration{DevelopmentPackage{package, package.manifest->commands.front(), {}},
                                                 20s, 20ms, 10ms};
        configuration.verbose = verbose;
        run = LauncherRun::make(std::move(configuration), text.output(Output::Format::text));
        run->start([this](const std::shared_ptr<KolvaneAPI>&) { return client; });
        run->endInput();
        KolvaneAPI::shared()->logException(*ExtensionId::fromRawValue(commandId), exception);
        ASSERT_TRUE(runUntilOver()) << text.text();
        EXPECT_EQ(run->exitStatus(), 1);
        // The text in shown ends with a line break. For the verbose form that last character is
        // cut off and added again in front of the frames, so the stack has to follow the exception
        // line directly.
        const std::string expected =
            verbose ? shown.substr(0, shown.size() - 1) + "\n    at f (src/index.ts:7:3)\n    at src/main.ts:2:0\n"
                    : shown;
        EXPECT_NE(text.text().find(expected), std::string::npos) << text.text();
        // Finding shown is not enough, since the verbose output contains it too. Only the missing
        // "    at " proves that the stack was left out.
        if (!verbose) {
            EXPECT_EQ(text.text().find("    at "), std::string::npos) << text.text();
        }
        // Does between the passes what TearDown does between tests. The run is a member and would
        // otherwise outlive text, the output of this pass.
        run.reset();
        KolvaneAPI::shared()->resetForTesting();
        drainMainQueue();
    }
}

// Text mode leaves out the error line of a load or an event that failed with the
// exception shown just before it, however the failure gives its text; a failure
// of another source says something else, and shows whatever its text.
TEST_F(LauncherRunTest, TextModeShowsALoadFailureOnceAndOtherErrorsAlways) {
    struct Case {
        std::string name;
        std::string exceptionMessage;
        // Makes the error line follow the exception.
        std::function<void(LauncherRun&, kolvane::test::FakeCommandAPIClient&)> fail;
        // The error line as text mode would write it, without its line break. It is searched for
        // in every case, shown or not.
        std::string error;
        bool shown;
    };
    // The returned function keeps its own copy of text, since it is called only later, in the loop
    // over the cases.
    auto failLoad = [](std::string text) {
        return [text](LauncherRun& run, kolvane::test::FakeCommandAPIClient& client) {
            client.completeLoad(0, std::unexpected(KolvaneError(text)));
            run.endInput();
        };
    };
    // For errors of other sources the load has to succeed, so that the only error line comes from
    // the source under test.
    auto completeLoad = [](kolvane::test::FakeCommandAPIClient& client) {
        client.completeLoad(0, client.loads().at(0));
    };
    // A load error is left out when it repeats the exception's message, either alone or with the
    // name before it: "Error: top-level failure" matches the name "Error" and the message
    // "top-level failure". In the input and launcher cases the text equals the exception's message
    // as well, yet the line is shown, because its source is another one.
    const Case cases[] = {
        {"load, message", "not a count", failLoad("not a count"), "error: not a count", false},
        {"load, name and message", "top-level failure", failLoad("Error: top-level failure"),
         "error: Error: top-level failure", false},
        {"load, another failure", "top-level failure", failLoad("Could not load sources"),
         "error: Could not load sources", true},
        {"input", "not a JSON object",
         [&](LauncherRun& run, kolvane::test::FakeCommandAPIClient& client) {
             completeLoad(client);
             // Valid JSON but no object, which gives exactly the message that the exception of
             // this case carries.
             run.receiveInput("[1]");
             run.endInput();
         },
         "error (input line 1): not a JSON object", true},
        {"launcher", "Storage is full",
         [&](LauncherRun& run, kolvane::test::FakeCommandAPIClient& client) {
             completeLoad(client);
             // Queued before the input ends, so that the error comes up while the run is still
             // open.
             DispatchQueue::main().async([] {
                 KolvaneAPI::shared()->appManager()->showError(std::make_shared<KolvaneError>("Storage is full"),
                                                               "Failure");
             });
             run.endInput();
         },
         "error: Storage is full", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordedOutput text;
        // Set in each pass, as each has a new client. The load must stay open until the exception
        // has been shown.
        client->holdReplies = true;
        auto package = kolvane::test::makePackage("greet", "no-view");
        run = LauncherRun::make({DevelopmentPackage{package, package.manifest->commands.front(), {}}, 20s, 20ms, 10ms},
                                text.output(Output::Format::text));
        run->start([this](const std::shared_ptr<KolvaneAPI>&) { return client; });
        KolvaneAPI::shared()->logException(*ExtensionId::fromRawValue(commandId),
                                           {{"name", "Error"}, {"message", c.exceptionMessage}});
        const std::string exception = "exception: Error: " + c.exceptionMessage + "\n";
        // The exception has to be in the output before the failure is caused, because an error is
        // compared with the exception shown just before it.
        ASSERT_TRUE(drainMainQueueUntil([&] { return text.text().find(exception) != std::string::npos; }))
            << text.text();
        c.fail(*run, *client);
        ASSERT_TRUE(runUntilOver()) << text.text();
        // A shown error must follow the exception line directly. For a hidden one the next check
        // is the stricter of the two: its text may not stand anywhere in the output.
        EXPECT_EQ(text.text().find(exception + c.error + "\n") != std::string::npos, c.shown) << text.text();
        EXPECT_EQ(text.text().find(c.error) != std::string::npos, c.shown) << text.text();
        run.reset();
        KolvaneAPI::shared()->resetForTesting();
        drainMainQueue();
        // The old client has its load behind it. With a new one, index 0 is again the load of the
        // next pass.
        client = std::make_shared<kolvane::test::FakeCommandAPIClient>();
    }
}

TEST_F(LauncherRunTest, TheTimeoutEndsTheRunWithStatus124) {
    // The view is never rendered, so nothing but the timeout of 200 ms can end this run.
    start("view", 200ms);
    run->endInput();
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(run->exitStatus(), LauncherRun::kTimeoutStatus);
    // The status is written out as 124 here, which pins the number itself and not just the name of
    // the constant.
    EXPECT_EQ(recorded.lines(), (std::vector<ValueMap>{{{"type", "exit"}, {"status", 124}, {"reason", "timeout"}}}));
    // Nothing shows after the end.
    dispatch("debug", "log", {{"message", ValueList{"late"}}});
    drainMainQueue();
    EXPECT_EQ(recorded.lines().size(), 1u);
}

TEST_F(LauncherRunTest, InputRunsInOrderAndQuitEndsAtOnce) {
    client->holdReplies = true;
    start("no-view");
    run->receiveInput(R"({"event": "search", "text": "x"})");
    run->receiveInput("   ");
    run->receiveInput("{nope");
    run->receiveInput(R"({"event": "wait", "for": 30})");
    // The invalid wait that follows gets no error line, since nothing behind the quit is carried
    // out or reported.
    run->receiveInput(R"({"event": "quit"})");
    run->receiveInput(R"({"event": "wait", "for": "never"})");
    // The load is still unanswered: quit does not wait for it.
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    // Lines that failed fail the run.
    EXPECT_EQ(run->exitStatus(), 1);
    auto lines = recorded.lines();
    ASSERT_EQ(lines.size(), 3u) << recorded.text();
    EXPECT_EQ(lines[0], (ValueMap{{"type", "error"},
                                  {"source", "event"},
                                  {"event", "search"},
                                  {"line", 1},
                                  {"message", "The command shows no view"}}));
    EXPECT_EQ(lines[1].at("line"), Value(3));
    // A line that cannot be read has the source "input"; one that was read but could not be
    // carried out has the source "event".
    EXPECT_EQ(lines[1].at("source"), Value("input"));
    EXPECT_EQ(lines[2], (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "quit"}}));
}

// A quit behind a view event waits for its answer, for a while: answered in
// time, the lines run in their order; a command that never answers fails the
// event, and the quit ends the run all the same.
TEST_F(LauncherRunTest, AQuitGivesTheEventBeforeItAGracePeriodForItsAnswer) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        test::RecordedOutput output;
        auto package = kolvane::test::makePackage("greet", "view");
        LauncherRun::Configuration configuration{DevelopmentPackage{package, package.manifest->commands.front(), {}},
                                                 20s, 20ms, 10ms};
        // Each pass keeps the other outcome out of reach. A grace of 20 s cannot run out during
        // the waits of 300 ms and 10 s below, while one of 100 ms is soon over without an answer.
        configuration.quitAnswerGrace = answered ? 20s : 100ms;
        run = LauncherRun::make(std::move(configuration), output.output());
        run->start([this](const std::shared_ptr<KolvaneAPI>&) { return client; });
        // The command keeps the answers of its action for the test to give.
        std::vector<Completion<std::optional<Value>>> held;
        ValueMap detail = kDetail;
        // The title "Go" is what the action event looks for, and its "onAction" is what makes the
        // command get called back.
        detail["actions"] =
            Value::fromJSON(R"({"sections": [{"items": [{"title": "Go", "onAction": "go"}]}]})").value();
        KolvaneAPI::shared()->dispatchMessage(
            commandId, "ui", "render", {{"model", detail}, {"patch", ValueList{}}},
            [&held](Result<KolvaneAPI::CallbackParameters> parameters) {
                // As long as the completion is only kept and not called, the event counts as
                // unanswered.
                if (parameters && parameters->completion) held.push_back(std::move(parameters->completion));
            },
            {}, [](Result<std::optional<Value>>) {});
        run->receiveInput(R"({"event": "action", "title": "Go"})");
        run->receiveInput(R"({"event": "wait", "for": 50})");
        run->receiveInput(R"({"event": "quit"})");
        // The action has to reach the command first; before that there would be no completion to
        // call.
        ASSERT_TRUE(drainMainQueueUntil([&] { return !held.empty(); })) << output.text();
        if (answered) {
            // 300 ms is well past the wait of 50 ms, so only the open event can be holding back
            // the quit.
            EXPECT_FALSE(drainMainQueueUntil([&] { return run->isOver(); }, 300ms)) << output.text();
            // Success without a value: the answer line then has just its type and the event.
            held.front()(std::optional<Value>());
        }
        ASSERT_TRUE(runUntilOver()) << output.text();
        auto lines = output.lines();
        ASSERT_EQ(lines.size(), 3u) << output.text();
        EXPECT_EQ(lines[0].at("type"), Value("render"));
        if (answered) {
            EXPECT_EQ(lines[1], (ValueMap{{"type", "answer"}, {"event", "action"}}));
            EXPECT_EQ(lines[2], (ValueMap{{"type", "exit"}, {"status", 0}, {"reason", "quit"}}));
        } else {
            // The event that got no answer is blamed by its own line number, 1, and not by that of
            // the quit, 3. It also turns the status into 1, although the reason stays "quit".
            EXPECT_EQ(lines[1], (ValueMap{{"type", "error"},
                                          {"source", "event"},
                                          {"event", "action"},
                                          {"line", 1},
                                          {"message", "The run ended before the command answered the event"}}));
            EXPECT_EQ(lines[2], (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "quit"}}));
        }
        // Calls what is still held, in the unanswered pass only after the run is over. The lines
        // were copied before, so this cannot change what was checked.
        for (auto& completion : held)
            if (completion) completion(std::optional<Value>());
        // Run, API and queue are cleared for the next pass in the order that TearDown uses.
        run.reset();
        KolvaneAPI::shared()->resetForTesting();
        drainMainQueue();
    }
}

TEST_F(LauncherRunTest, ViewEventsWaitForTheFirstRenderAndGetAnAnswerLine) {
    start("view");
    run->receiveInput(R"({"event": "search", "text": "x"})");
    run->receiveInput(R"({"event": "wait", "for": "idle"})");
    run->receiveInput(R"({"event": "quit"})");
    // The load is not held back, so the search is waiting for a view to act on. Until the render
    // comes there is neither an answer nor an error line.
    EXPECT_FALSE(runUntilOver(100ms));
    EXPECT_EQ(types(), std::vector<std::string>{});
    dispatch("ui", "render", {{"model", kDetail}, {"patch", ValueList{}}});
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    auto lines = recorded.lines();
    // The wait writes no line of its own: render, the outcome of the search, and exit are all.
    ASSERT_EQ(lines.size(), 3u) << recorded.text();
    EXPECT_EQ(lines[0].at("type"), Value("render"));
    // Whether the shown view takes the event is the presenter's business; the
    // launcher reports its outcome either way.
    EXPECT_TRUE(lines[1].at("type") == Value("answer") || lines[1].at("type") == Value("error")) << recorded.text();
    EXPECT_EQ(lines[1].at("event"), Value("search"));
    EXPECT_EQ(lines[2].at("reason"), Value("quit"));
}

TEST_F(LauncherRunTest, WaitForRenderWaitsForARenderAfterTheLastEvent) {
    start("view");
    run->receiveInput(R"({"event": "wait", "for": "render"})");
    run->receiveInput(R"({"event": "wait", "for": "render"})");
    run->receiveInput(R"({"event": "quit"})");
    dispatch("ui", "render", {{"model", kDetail}, {"patch", ValueList{}}});
    // One render cannot serve both waits. The first wait is met by the first render, and the
    // second holds back the quit until another one comes.
    EXPECT_FALSE(runUntilOver(100ms)) << recorded.text();
    dispatch("ui", "render", {{"model", kDetail}, {"patch", ValueList{}}});
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    EXPECT_EQ(types(), (std::vector<std::string>{"render", "render", "exit"}));
}

TEST_F(LauncherRunTest, ALostConnectionShowsItsToast) {
    start("view");
    dispatch("ui", "render", {{"model", kDetail}, {"patch", ValueList{}}});
    // The input has not been ended, so the run stays open for the interruption and the reload that
    // follows.
    client->interrupt();
    ASSERT_TRUE(runUntilLine("toast")) << recorded.text();
    EXPECT_EQ(recorded.lines("toast").at(0), (ValueMap{{"type", "toast"},
                                                       {"action", "show"},
                                                       {"id", 1},
                                                       {"style", "failure"},
                                                       {"title", "Connection interrupted"},
                                                       {"message", "Reloading command..."}}));
    // The view command is loaded again, with the same view.
    EXPECT_TRUE(drainMainQueueUntil([&] { return client->loads().size() == 2; }));
}

TEST_F(LauncherRunTest, CopiesShowBeforeWhatConfirmsThem) {
    start("no-view");
    // Copy and HUD happen in one block, with no turn of the main queue between them, so the
    // clipboard line must come first without relying on such a turn. The block is queued before
    // the input ends, while the run is still open.
    DispatchQueue::main().async([] {
        copyToClipboard("copied text");
        KolvaneAPI::shared()->appManager()->showClipboardHUD("Copied to clipboard");
    });
    run->endInput();
    ASSERT_TRUE(runUntilOver()) << recorded.text();
    auto lines = recorded.lines();
    ASSERT_EQ(lines.size(), 3u) << recorded.text();
    EXPECT_EQ(lines[0], (ValueMap{{"type", "clipboard"}, {"action", "copy"}, {"text", "copied text"}}));
    EXPECT_EQ(lines[1], (ValueMap{{"type", "hud"}, {"text", "Copied to clipboard"}, {"clipboard", true}}));
    EXPECT_EQ(lines[2].at("type"), Value("exit"));
}

TEST_F(LauncherRunTest, TextModeSaysWhatRunsWithoutPasswords) {
    auto package = kolvane::test::makePackage("greet", "no-view");
    // The run prints these texts as they are given, joined by ", ", so a password has to be
    // replaced by "(hidden)" before the package is handed over.
    DevelopmentPackage development{package, package.manifest->commands.front(), {"token=(hidden)", "user=ann"}};
    run = LauncherRun::make({std::move(development), 20s, 20ms, 10ms}, recorded.output(Output::Format::text));
    run->start([this](const std::shared_ptr<KolvaneAPI>&) { return client; });
    run->endInput();
    ASSERT_TRUE(runUntilOver());
    // Compares the whole output, so no further line may appear. The command is named without the
    // last part of its id, as ext.greet.
    EXPECT_EQ(recorded.text(), "running ext.greet (no-view) from /tmp/extensions/ext\n"
                               "preferences: token=(hidden), user=ann\n"
                               "exit 0 (finished)\n");
}

} // namespace
} // namespace kolvane::launcher
