/*
 * Checks URL opening, workspace notifications, the default browser lookup, settings panes and
 * restarting through a helper against a fake workspace that records its requests. The fixture
 * installs the fake as the shared workspace, because openAsync, defaultBrowserBundleID and
 * restartApplication take no workspace argument. Completions wait on the main queue, so a test
 * starts a call, drains the queue until the outcome is there and then compares the recorded
 * requests. The restart tests add a temporary main bundle, and the last of them leaves the fake
 * aside to start a real program.
 */
#include "KolvaneKit/Extensions/Workspace+Additions.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/AppKit/FakeWorkspace.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "support/RecordingApplication.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace kolvane {
namespace {

using Kind = FakeWorkspace::Request::Kind;
using Request = FakeWorkspace::Request;

// The shared workspace is a fake one for each test.
class WorkspaceAdditions : public testing::Test {
  protected:
    void SetUp() override { Workspace::setShared(workspace); }
    // Null takes the fake out again. TheSystemWorkspaceStartsTheHelperProgram passes null for the
    // same reason, to reach the workspace that starts real processes.
    void TearDown() override { Workspace::setShared(nullptr); }

    // Opens and waits for the completion on the main queue.
    Result<Unit> openAndWait(const URL& url, std::string_view bundleIdentifier) {
        std::optional<Result<Unit>> outcome;
        // Stays true until openAsync has returned, so a completion that runs from within the call
        // fails the test even if its result is right.
        bool insideCall = true;
        bool onMain = false;
        openAsync(url, bundleIdentifier, [&](Result<Unit> result) {
            EXPECT_FALSE(insideCall);
            EXPECT_FALSE(outcome.has_value()) << "completed twice";
            onMain = Thread::isMainThread();
            outcome = std::move(result);
        });
        insideCall = false;
        EXPECT_TRUE(drainMainQueueUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(onMain);
        // A second completion that is already queued would make this count nonzero, or trip the
        // check in the callback above.
        EXPECT_EQ(drainMainQueue(), 0u);
        // When the wait timed out there is no outcome to read; the caller then gets an error
        // instead of an empty optional.
        return outcome.value_or(std::unexpected(KolvaneError("no completion")));
    }

    std::shared_ptr<FakeWorkspace> workspace = FakeWorkspace::make();
    const URL page = *URL::parse("https://example.com/page");
};

TEST_F(WorkspaceAdditions, AnEmptyIdentifierOpensWithTheDefaultApplication) {
    EXPECT_TRUE(openAndWait(page, ""));
    // A request lists its kind, the URLs, the application and the strings passed along. One plain
    // open without an application shows that the empty identifier was not tried as a name.
    EXPECT_EQ(workspace->requests(), (std::vector<Request>{{Kind::open, {page}, std::nullopt, {}}}));
    // There is one entry for each request. The opening happens off the main thread although the
    // test calls from it, and just the completion comes back to it.
    EXPECT_EQ(workspace->requestsOffMainThread(), std::vector<bool>{true});
}

TEST_F(WorkspaceAdditions, AKnownIdentifierOpensWithItsApplication) {
    // The returned URL stands for the application in later requests, so the test can tell that the
    // identifier was resolved and not merely passed on.
    const auto editor = workspace->addApplication("org.example.Editor", "Editor");
    EXPECT_TRUE(openAndWait(page, "org.example.Editor"));
    EXPECT_EQ(workspace->requests(), (std::vector<Request>{{Kind::openWithApplication, {page}, editor, {}}}));
}

TEST_F(WorkspaceAdditions, AFailingApplicationFallsBackToTheDefaultOne) {
    const auto editor = workspace->addApplication("org.example.Editor", "Editor");
    workspace->failApplication(editor);
    // The application was registered without the .desktop ending, so this also shows that an
    // identifier with the ending finds it.
    EXPECT_TRUE(openAndWait(page, "org.example.Editor.desktop"));
    // The failed attempt is recorded as well, ahead of the fallback. The overall result is still a
    // success because the second way worked.
    EXPECT_EQ(workspace->requests(), (std::vector<Request>{{Kind::openWithApplication, {page}, editor, {}},
                                                           {Kind::open, {page}, std::nullopt, {}}}));
    EXPECT_EQ(workspace->requestsOffMainThread(), (std::vector<bool>{true, true}));
}

// Without a desktop file to be found, the desktop is asked to open the URL by the
// identifier before the default application gets its turn.
TEST_F(WorkspaceAdditions, AnIdentifierWithoutADesktopFileIsOpenedByItsIdentifier) {
    workspace->addApplicationWithoutFile("org.example.Sandboxed");
    EXPECT_TRUE(openAndWait(page, "org.example.Sandboxed"));
    // The request carries the identifier as a string and no application. Since it succeeds, no
    // plain open follows.
    EXPECT_EQ(workspace->requests(),
              (std::vector<Request>{{Kind::openWithIdentifier, {page}, std::nullopt, {"org.example.Sandboxed"}}}));
    EXPECT_EQ(workspace->requestsOffMainThread(), std::vector<bool>{true});
}

TEST_F(WorkspaceAdditions, WhenEveryWayFailsTheCompletionGetsCannotOpenFile) {
    // This makes the plain open fail too, so nothing is left to fall back on once the unknown
    // identifier has failed.
    workspace->failOpening(page);
    auto unknown = openAndWait(page, "org.example.Unknown");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().localizedDescription(), "Cannot open file");
    // The caller gets one fixed error for the whole chain; the failures of the single attempts are
    // not wrapped in it.
    EXPECT_EQ(unknown.error().wrappedError(), nullptr);
    EXPECT_TRUE(unknown.error().location().ends_with(" openAsync(...)")) << unknown.error().location();
    EXPECT_EQ(workspace->requests(),
              (std::vector<Request>{{Kind::openWithIdentifier, {page}, std::nullopt, {"org.example.Unknown"}},
                                    {Kind::open, {page}, std::nullopt, {}}}));

    const auto editor = workspace->addApplication("org.example.Editor", "Editor");
    workspace->failApplication(editor);
    std::optional<Result<Unit>> outcome;
    // This overload is handed the application itself instead of an identifier. The page is still
    // set to fail from above, so the default application cannot rescue the call.
    openAsync(page, editor, [&](Result<Unit> result) { outcome = std::move(result); });
    ASSERT_TRUE(drainMainQueueUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().localizedDescription(), "Cannot open file");
}

TEST_F(WorkspaceAdditions, CallsFromAnotherThreadCompleteOnTheMainThread) {
    std::atomic<bool> done{false};
    std::atomic<bool> onMain{false};
    std::thread caller([&] {
        openAsync(page, "", [&](Result<Unit> result) {
            // The result is stored before done is set, so the drain below cannot end while onMain
            // still has its initial value.
            onMain = Thread::isMainThread() && result.has_value();
            done = true;
        });
    });
    // The calling thread has ended before the main queue is drained, so the completion cannot
    // depend on that thread still being alive.
    caller.join();
    ASSERT_TRUE(drainMainQueueUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST_F(WorkspaceAdditions, ObservesTheWorkspacesOwnNotificationsUntilTheHandleGoes) {
    std::vector<std::string> seen;
    // The observation lasts as long as the handle, which therefore has to be kept in a variable.
    auto handle = observeNotification(workspace, "didLaunch", [&](const Notification& n) { seen.push_back(n.name); });
    auto center = workspace->notificationCenter();
    // Delivery happens within post, which is why the names can be compared below without draining
    // a queue. Of these three posts just the first matches both the name and the sender.
    center->post("didLaunch", workspace);
    center->post("didLaunch", std::make_shared<int>(1)); // another sender
    center->post("didQuit", workspace);
    EXPECT_EQ(seen, std::vector<std::string>{"didLaunch"});

    handle.reset();
    center->post("didLaunch", workspace);
    EXPECT_EQ(seen, std::vector<std::string>{"didLaunch"});
}

TEST_F(WorkspaceAdditions, AHandleThatOutlivesItsWorkspaceDoesNothingWhenCancelled) {
    auto other = FakeWorkspace::make();
    int calls = 0;
    auto handle = observeNotification(other, "n", [&](const Notification&) { ++calls; });
    // The test keeps the center but gives up its workspace, so the handle is cancelled when only
    // the center is sure to be there.
    auto center = other->notificationCenter();
    other.reset();
    handle->cancel();
    // Dropping a handle that was already cancelled must be harmless too.
    handle.reset();
    EXPECT_EQ(calls, 0);
}

TEST_F(WorkspaceAdditions, CanOpenWhenTheWorkspaceNamesAnApplication) {
    EXPECT_FALSE(canOpenWithApplication(*workspace, page));
    // Applications are registered by scheme: this one answers for the https page, while the file
    // URL below still has none.
    workspace->setDefaultApplication("https", workspace->addApplication("org.example.Browser", "Browser"));
    EXPECT_TRUE(canOpenWithApplication(*workspace, page));
    EXPECT_FALSE(canOpenWithApplication(*workspace, URL::fileURL("/tmp/a.txt", false)));
}

TEST_F(WorkspaceAdditions, TheDefaultBrowserIsTheWebPageHandlerElseSafari) {
    EXPECT_EQ(defaultBrowserBundleID(), "com.apple.Safari");
    // Lookups add up over the test, so this is compared before the next call to
    // defaultBrowserBundleID.
    EXPECT_EQ(workspace->applicationLookups(), std::vector<URL>{AppURLs::kolvaneHomepageURL()})
        << "asks which application opens the maker's home page";
    workspace->setDefaultApplication("https", workspace->addApplication("org.example.Browser", "Browser"));
    // The browser was registered without the .desktop ending, but the reported identifier has it.
    EXPECT_EQ(defaultBrowserBundleID(), "org.example.Browser.desktop");
    // An application that the workspace cannot name.
    workspace->setDefaultApplication("https", URL::fileURL("/elsewhere/browser.desktop", false));
    // A handler was found here, yet without an identifier it counts as no handler and the fallback
    // is returned.
    EXPECT_EQ(defaultBrowserBundleID(), "com.apple.Safari");
}

TEST_F(WorkspaceAdditions, OpensSettingsPanesWhoseLinkIsAURL) {
    EXPECT_TRUE(openSystemPreferences(*workspace, SystemPreferencesDeeplink::privacyContacts));
    const auto contacts = URL::parse("x-apple.systempreferences:com.apple.preference.security?Privacy_Contacts");
    ASSERT_TRUE(contacts);
    EXPECT_EQ(workspace->requests(), (std::vector<Request>{{Kind::open, {*contacts}, std::nullopt, {}}}));

    workspace->failOpening(*contacts);
    EXPECT_FALSE(openSystemPreferences(*workspace, SystemPreferencesDeeplink::privacyContacts));
    EXPECT_FALSE(openSystemPreferences(*workspace, SystemPreferencesDeeplink("not a link")));
    EXPECT_FALSE(openSystemPreferences(*workspace, SystemPreferencesDeeplink("")));
    // The two requests are the successful open and the one set to fail. The last two links do not
    // parse as URLs, so they never reached the workspace.
    EXPECT_EQ(workspace->requests().size(), 2u);

    for (const auto* link :
         {&SystemPreferencesDeeplink::privacyDesktopFolders, &SystemPreferencesDeeplink::privacyCalendars,
          &SystemPreferencesDeeplink::privacyReminders, &SystemPreferencesDeeplink::privacyFullDisk}) {
        SCOPED_TRACE(link->rawValue);
        EXPECT_TRUE(link->rawValue.starts_with("x-apple.systempreferences:com.apple.preference.security?Privacy_"));
        EXPECT_TRUE(URL::parse(link->rawValue));
    }
}

// The main bundle in a folder of the test's own, for the restart helper.
class RestartHelper : public WorkspaceAdditions {
  protected:
    void SetUp() override {
        WorkspaceAdditions::SetUp();
        // The helper is looked up in the main bundle, so pointing that at an empty folder lets
        // each test decide whether a helper exists.
        Bundle::setMainForTesting(std::make_shared<Bundle>(URL::fileURL(bundleFolder.path(), true), ValueMap{}));
    }
    void TearDown() override {
        Bundle::setMainForTesting(nullptr);
        WorkspaceAdditions::TearDown();
    }
    std::filesystem::path installHelper() {
        const auto helper = bundleFolder.path() / "Kolvane Restart Helper";
        // The copy takes the name that restartApplication looks for. copy_file throws if the
        // target exists, so call this once per test.
        std::filesystem::copy_file(test::recordArgumentsProgram(), helper);
        return helper;
    }

    test::TemporaryDirectory bundleFolder;
};

TEST_F(RestartHelper, WithoutTheHelperRestartingFails) {
    auto restarted = restartApplication("/opt/kolvane/kolvane", {});
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().localizedDescription(), "Cannot find restart helper in app bundle");
    // A helper that cannot run is no helper.
    test::writeFile(bundleFolder.path() / "Kolvane Restart Helper", "not a program");
    EXPECT_FALSE(restartApplication("/opt/kolvane/kolvane", {}));
    // Both failures are found before the workspace is asked to launch anything.
    EXPECT_TRUE(workspace->requests().empty());
}

TEST_F(RestartHelper, TheHelperGetsTheProcessThePathAndTheJoinedArguments) {
    const auto helper = URL::fileURL(installHelper(), false);
    const auto pid = std::to_string(getpid());
    ASSERT_TRUE(restartApplication("/opt/kolvane/kolvane", {"a", "b", "c"}));
    ASSERT_TRUE(restartApplication("/opt/kolvane/kolvane", {}));
    // Both launches pass three strings: the process identifier, the path and the arguments joined
    // with ":::". The list a, b, c becomes "a:::b:::c", and an empty list becomes an empty third
    // string instead of being left out.
    EXPECT_EQ(workspace->requests(),
              (std::vector<Request>{{Kind::launch, {}, helper, {pid, "/opt/kolvane/kolvane", "a:::b:::c"}},
                                    {Kind::launch, {}, helper, {pid, "/opt/kolvane/kolvane", ""}}}));

    workspace->failApplication(helper);
    auto failed = restartApplication("/opt/kolvane/kolvane", {});
    ASSERT_FALSE(failed);
    // Unlike a missing helper, a failed launch keeps the workspace's own error inside the returned
    // one.
    ASSERT_NE(failed.error().wrappedError(), nullptr);
    EXPECT_EQ(failed.error().wrappedError()->localizedDescription(), "Cannot launch " + helper.absoluteString());
}

TEST_F(RestartHelper, TheSystemWorkspaceStartsTheHelperProgram) {
    Workspace::setShared(nullptr);
    installHelper();
    const auto record = bundleFolder.path() / "record";
    test::ScopedEnvironment environment;
    // The started program inherits the environment and learns from this variable where to write
    // its arguments, so it must be set before the restart.
    environment.set("KOLVANE_RECORD_TO", record.string());
    ASSERT_TRUE(restartApplication("/opt/kolvane/kolvane", {"--flag", "x y"}));
    // The helper is a separate process that may write its record after restartApplication has
    // returned, hence the polling.
    ASSERT_TRUE(test::waitFor([&] { return !test::recordedLaunches(record).empty(); }, std::chrono::seconds(30)));
    // The space in "x y" survives within the joined argument, so no shell has split the command
    // line on the way.
    EXPECT_EQ(test::recordedLaunches(record), (std::vector<std::vector<std::string>>{
                                                  {std::to_string(getpid()), "/opt/kolvane/kolvane", "--flag:::x y"}}));
}

} // namespace
} // namespace kolvane
