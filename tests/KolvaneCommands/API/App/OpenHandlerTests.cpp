/*
 * Checks how the app.open request turns launch information into workspace requests, window calls
 * and an answer. A fake workspace records what would be opened, launched or revealed, and the app
 * manager from the base fixture records window and HUD calls. A valid launch closes the window,
 * reaches the workspace off the main thread and is answered on the main thread, so the fixture has
 * to run the main queue while it waits. Invalid input must fail before the window or the workspace
 * is touched.
 */
#include "AppHandlerTest.hpp"
#include "Platform/AppKit/FakeWorkspace.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kolvane::test {
namespace {

using Kind = FakeWorkspace::Request::Kind;
using Request = FakeWorkspace::Request;

// The shared workspace is a fake one for each test.
class OpenHandler : public AppHandlerTest {
  protected:
    // The base is set up first and the fake installed after it; tearing down goes in the opposite
    // order. The fake comes from the member initializer, so it exists before this runs, and since
    // gtest builds a new fixture for each test, its requests start empty.
    void SetUp() override {
        AppHandlerTest::SetUp();
        Workspace::setShared(workspace);
    }
    void TearDown() override {
        Workspace::setShared(nullptr);
        AppHandlerTest::TearDown();
    }

    // Sends app.open from the main thread and runs the main queue until it is answered.
    Answer open(ValueMap launch) {
        // The completion writes to these locals by reference, so the method waits for the answer
        // before it returns.
        std::optional<Answer> answer;
        int calls = 0;
        hub->dispatchMessage(package.launchCommand->id.rawValue(), "app", "open",
                             {{"launch", Value(std::move(launch))}}, nullptr, {}, [&](Answer result) {
                                 // Counted so that a completion called twice before the wait ends
                                 // is noticed, not just the last answer kept.
                                 ++calls;
                                 EXPECT_TRUE(Thread::isMainThread());
                                 answer = std::move(result);
                             });
        // The answer arrives on the main thread, which is this one, so blocking here without
        // running the queue would keep it from ever arriving.
        EXPECT_TRUE(drainMainQueueUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(calls, 1);
        // With no answer the caller gets an error to report, not a read of an empty optional.
        return answer.value_or(std::unexpected(KolvaneError("no answer")));
    }

    std::shared_ptr<FakeWorkspace> workspace = FakeWorkspace::make();
};

TEST_F(OpenHandler, BadLaunchInfoFailsWithoutClosingTheWindow) {
    // An empty launch means that the argument is left out altogether, which differs from an empty
    // map. A null cause means that no underlying cause is checked.
    struct Case {
        std::optional<Value> launch;
        const char* message;
        const char* cause;
    };
    // Errors come in two levels. A launch that is absent or not a map is "Missing launch info"; a
    // map with bad contents is "Invalid launch info" with the detail as its cause. Types are
    // matched by case, so "URL" is unsupported although "url" works, and a file launch needs
    // "path", so one with just "url" fails with "Invalid path". One bad element spoils a whole
    // list of paths.
    const Case cases[] = {
        {std::nullopt, "Missing launch info", nullptr},
        {Value("url"), "Missing launch info", nullptr},
        {Value(ValueMap{}), "Invalid launch info", "Missing launch type"},
        {Value(ValueMap{{"type", Value(1)}}), "Invalid launch info", "Missing launch type"},
        {Value(ValueMap{{"type", Value("URL")}, {"url", Value("https://example.com")}}), "Invalid launch info",
         "Unsupported launch type: URL"},
        {Value(ValueMap{{"type", Value("url")}}), "Invalid launch info", "Invalid URL"},
        {Value(ValueMap{{"type", Value("url")}, {"url", Value("not a url")}}), "Invalid launch info", "Invalid URL"},
        {Value(ValueMap{{"type", Value("url")}, {"url", Value(3)}}), "Invalid launch info", "Invalid URL"},
        {Value(ValueMap{{"type", Value("file")}, {"url", Value("/tmp/x")}}), "Invalid launch info", "Invalid path"},
        {Value(ValueMap{{"type", Value("app")}, {"name", Value(ValueList{})}}), "Invalid launch info", "Invalid name"},
        {Value(ValueMap{{"type", Value("finder")}, {"paths", Value("/tmp")}}), "Invalid launch info", "Invalid paths"},
        {Value(ValueMap{{"type", Value("finder")}, {"paths", Value(ValueList{Value("/tmp"), Value(2)})}}),
         "Invalid launch info", "Invalid paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launch ? c.launch->description() : "no launch");
        ValueMap arguments;
        if (c.launch) arguments.emplace("launch", *c.launch);
        auto answer = app("open", arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
        if (c.cause) {
            EXPECT_TRUE(chainMentions(answer, c.cause)) << answer.error().debugDescription();
        }
    }
    // Both records add up over the loop, so one check at the end covers all the cases.
    EXPECT_TRUE(appManager->calls().empty());
    EXPECT_TRUE(workspace->requests().empty());
}

TEST_F(OpenHandler, OpensURLsAndFilesWithTheirDefaultApplication) {
    // Relative paths are expected to resolve against the current directory of the process.
    const auto cwd = std::filesystem::current_path();
    struct Case {
        ValueMap launch;
        URL opened;
    };
    // The second case also carries a url, which a file launch must ignore, and its leading ~ must
    // become the test home. The URLs expected for files are built with false as the second
    // argument, as elsewhere in these tests.
    const Case cases[] = {
        {{{"type", Value("url")}, {"url", Value("https://example.com/a?b=c")}},
         *URL::parse("https://example.com/a?b=c")},
        {{{"type", Value("file")}, {"path", Value("~/notes.txt")}, {"url", Value("ignored")}},
         URL::fileURL(testHome() / "notes.txt", false)},
        {{{"type", Value("file")}, {"path", Value("relative/notes.txt")}},
         URL::fileURL(cwd / "relative/notes.txt", false)},
        {{{"type", Value("file")}, {"path", Value("/etc/hostname")}}, URL::fileURL("/etc/hostname", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened.absoluteString());
        // The fake keeps the requests of earlier cases, so each case is measured by what it adds.
        const auto before = workspace->requests().size();
        auto answer = open(c.launch);
        ASSERT_TRUE(answer) << description(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        auto requests = workspace->requests();
        ASSERT_EQ(requests.size(), before + 1);
        // The empty application means that none was named, which leaves the choice to the default
        // one.
        EXPECT_EQ(requests.back(), (Request{Kind::open, {c.opened}, std::nullopt, {}}));
        // This list runs parallel to the requests, so its last entry belongs to the request just
        // checked.
        EXPECT_TRUE(workspace->requestsOffMainThread().back());
    }
    // The parentheses pick the constructor that repeats a value: four cases give four equal
    // entries, one closing for each launch.
    EXPECT_EQ(appManager->calls(), std::vector<std::string>(std::size(cases), "closeWindow(false)"));
}

TEST_F(OpenHandler, AURLThatCannotBeOpenedIsShownAndReported) {
    const auto url = *URL::parse("unknown-scheme:thing");
    // The text parses as a URL, so the failure comes from the workspace and not from checking the
    // arguments.
    workspace->failOpening(url);
    auto answer = open({{"type", Value("url")}, {"url", Value(url.absoluteString())}});
    ASSERT_FALSE(answer);
    // The outer message is general; the workspace's own error must stay reachable in the chain
    // beneath it.
    EXPECT_EQ(answer.error().localizedDescription(), "Cannot open URL");
    EXPECT_TRUE(chainMentions(answer, "Cannot open file")) << answer.error().debugDescription();
    // The order matters: the window is closed before the outcome is known, so the failure has to
    // be shown in a HUD afterwards.
    EXPECT_EQ(appManager->calls(),
              (std::vector<std::string>{"closeWindow(false)", "showHUD(Cannot open URL unknown-scheme:thing)"}));
    // Opening happens off the main thread, so reporting its failure has to come back to the main
    // thread before it calls the app manager.
    EXPECT_EQ(appManager->callsOffMainThread(), 0u);
}

TEST_F(OpenHandler, LaunchesApplicationsByNameOffTheMainThread) {
    // The returned value identifies the application in the recorded requests, whichever way it was
    // looked up.
    const auto editor = workspace->addApplication("org.example.Editor", "Editor");
    struct Case {
        ValueMap launch;
        std::vector<std::string> arguments;
    };
    // The display name and the identifier must find the same application. Arguments that are not a
    // list of strings do not fail the launch but are dropped as a whole: a list of "a" and 1 gives
    // no arguments, not just "a".
    const Case cases[] = {
        {{{"type", Value("app")},
          {"name", Value("Editor")},
          {"arguments", Value(ValueList{Value("a b"), Value("-x")})}},
         {"a b", "-x"}},
        {{{"type", Value("app")}, {"name", Value("org.example.Editor")}}, {}},
        {{{"type", Value("app")}, {"name", Value("Editor")}, {"arguments", Value("--flag")}}, {}},
        {{{"type", Value("app")}, {"name", Value("Editor")}, {"arguments", Value(ValueList{Value("a"), Value(1)})}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Value(c.launch).description());
        const auto before = workspace->requests().size();
        auto answer = open(c.launch);
        ASSERT_TRUE(answer) << description(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        auto requests = workspace->requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), (Request{Kind::launch, {}, editor, c.arguments}));
        EXPECT_TRUE(workspace->requestsOffMainThread().back()) << "the main thread never waits for a launch";
    }
}

TEST_F(OpenHandler, AnApplicationThatCannotBeLaunchedIsShownAndReported) {
    const auto broken = workspace->addApplication("org.example.Broken", "Broken");
    // This application can be found but not launched, while "Nowhere" is not registered at all, so
    // the two cases fail at different steps.
    workspace->failApplication(broken);
    struct Case {
        const char* name;
        const char* cause;
    };
    const Case cases[] = {
        {"Nowhere", "Unable to find application named 'Nowhere'"},
        {"Broken", "Cannot launch file:///applications/org.example.Broken.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembers how many calls earlier cases made, so that the slice below holds those of this
        // case alone.
        const auto before = appManager->calls().size();
        auto answer = open({{"type", Value("app")}, {"name", Value(c.name)}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), std::string("Cannot open ") + c.name);
        EXPECT_TRUE(chainMentions(answer, c.cause)) << answer.error().debugDescription();
        auto calls = appManager->calls();
        // Even a name that matches nothing closes the window first, then shows the HUD.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
                  (std::vector<std::string>{"closeWindow(false)", std::string("showHUD(Cannot open ") + c.name + ")"}));
    }
}

TEST_F(OpenHandler, ShowsFilesSelectedInTheFileManager) {
    // The paths must arrive in the order given, with ~ replaced by the test home.
    auto answer = open({{"type", Value("finder")}, {"paths", Value(ValueList{Value("/tmp/b"), Value("~/a")})}});
    ASSERT_TRUE(answer) << description(answer);
    EXPECT_EQ(*answer, some(Value(true)));
    // An empty list is valid, unlike a missing or malformed one: it still closes the window, sends
    // a reveal request without files and answers true.
    answer = open({{"type", Value("finder")}, {"paths", Value(ValueList{})}});
    ASSERT_TRUE(answer) << description(answer);
    EXPECT_EQ(*answer, some(Value(true)));
    EXPECT_EQ(
        workspace->requests(),
        (std::vector<Request>{
            {Kind::reveal, {URL::fileURL("/tmp/b", false), URL::fileURL(testHome() / "a", false)}, std::nullopt, {}},
            {Kind::reveal, {}, std::nullopt, {}}}));
    EXPECT_EQ(workspace->requestsOffMainThread(), (std::vector<bool>{true, true}));
    EXPECT_EQ(appManager->calls(), (std::vector<std::string>{"closeWindow(false)", "closeWindow(false)"}));
}

TEST_F(OpenHandler, AFileManagerThatRefusesIsReportedNotAnsweredTrue) {
    // The fake applies this failure to revealing as well as to opening.
    workspace->failOpening(URL::fileURL("/tmp/refused", false));
    auto answer = open({{"type", Value("finder")}, {"paths", Value(ValueList{Value("/tmp/refused")})}});
    // The refusal must reach the caller as an error, with the path in the underlying cause.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().localizedDescription(), "Cannot show files");
    EXPECT_TRUE(chainMentions(answer, "Cannot reveal file:///tmp/refused")) << answer.error().debugDescription();
}

TEST_F(OpenHandler, TheLauncherOpensWithoutACompletion) {
    // Calls the API object directly, past the hub and the parsing of arguments. Without a
    // completion there is no answer to wait for, so the recorded request is the sign that it
    // worked.
    api()->open(Launch{Launch::OpenURL{*URL::parse("https://example.com/")}});
    EXPECT_TRUE(drainMainQueueUntil([&] { return workspace->requests().size() == 1; }));
    EXPECT_EQ(workspace->requests()[0], (Request{Kind::open, {*URL::parse("https://example.com/")}, std::nullopt, {}}));
}

} // namespace
} // namespace kolvane::test
