/*
 * Runs the system workspace against a recording application that writes the arguments of each
 * launch to a file, and compares that file with what was asked for. The fixture takes the session
 * bus away, installs the recorder for given types and waits until lookups find it; only then do
 * the tests open, look up or launch. Launched programs run on their own, so their records are
 * polled for rather than read at once. The last two tests need no desktop: a fake workspace shows
 * on which threads background work and its completion run, and how the shared workspace is
 * swapped.
 */
#include "Platform/AppKit/FakeWorkspace.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "support/RecordingApplication.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kolvane {
namespace {

using Launches = std::vector<std::vector<std::string>>;

// GIO hands local files to applications as their paths, other URLs as they are.
std::string asHandedOver(const URL& url) {
    return url.isFileURL() ? url.path() : url.absoluteString();
}
constexpr auto kLaunchLimit = std::chrono::seconds(30);

// The system workspace with a recording application of this test process's user;
// no session bus is reachable unless a test provides one.
class SystemWorkspace : public testing::Test {
  protected:
    void SetUp() override {
        environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        // Only the path is chosen here. No record exists until the recorder has run, so polling
        // has to cope with a file that is not there yet.
        record = folder.path() / "launches";
    }

    // Installs the recorder for the types and waits until the desktop database knows it.
    URL installRecorder(const std::vector<std::string>& mimeTypes, const URL& probe,
                        const std::string& identifier = "org.kolvane.Recorder") {
        const auto desktopFile = test::installRecordingApplication(identifier, "Kolvane Recorder", record, mimeTypes);
        const auto application = URL::fileURL(desktopFile, false);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. A timeout is noted as a failure and the test goes on with
        // the URL.
        EXPECT_TRUE(
            test::waitFor([&] { return workspace->urlForApplicationToOpen(probe) == application; }, kLaunchLimit));
        return application;
    }

    // Opens the URL with its default application. The desktop database follows
    // changes to its files a moment late and, just after one, may briefly answer
    // that nothing handles a type it knows: a failed open starts nothing, so it
    // is tried again until the database has caught up.
    Expected<void> openOnceKnown(const URL& url) {
        // Starts as an error, since a default Expected<void> means success and an attempt that was
        // never made would then pass for an opened URL.
        Expected<void> opened = std::unexpected(makeError("Test", 0, "not tried"));
        // The assignment inside the condition keeps the latest result, so after a timeout the
        // caller gets the error of the last attempt.
        test::waitFor([&] { return bool(opened = workspace->open(url)); }, kLaunchLimit);
        return opened;
    }

    // Returns what is recorded once there are at least count launches. A timeout is not reported
    // here: the shorter list is returned and fails the caller's comparison. Launches beyond count
    // that are already recorded are returned too, so they fail it as well.
    Launches waitForLaunches(std::size_t count) {
        test::waitFor([&] { return test::recordedLaunches(record).size() >= count; }, kLaunchLimit);
        return test::recordedLaunches(record);
    }

    std::shared_ptr<Workspace> workspace = Workspace::system();
    test::ScopedEnvironment environment;
    test::TemporaryDirectory folder;
    std::filesystem::path record;
};

TEST_F(SystemWorkspace, OpensAFileWithTheDefaultApplicationOfItsType) {
    const auto file = folder.path() / "notes with space.txt";
    // Written before installRecorder, which uses this very file as the probe for its type.
    test::writeFile(file, "plain words\n");
    const auto url = URL::fileURL(file, false);
    installRecorder({"text/plain"}, url);

    const auto opened = workspace->open(url);
    ASSERT_TRUE(opened) << opened.error()->localizedDescription();
    // The outer list holds launches, the inner one the arguments of a launch. One launch with one
    // argument shows that the spaces in the file name did not split it.
    EXPECT_EQ(waitForLaunches(1), (Launches{{asHandedOver(url)}}));
}

TEST_F(SystemWorkspace, OpensAURLWithTheHandlerOfItsScheme) {
    // The query has an ampersand and an escaped space, so a handler that got the URL decoded or
    // cut short would record something else.
    const auto url = *URL::parse("x-kolvane-test:item?id=1&b=%20");
    installRecorder({"x-scheme-handler/x-kolvane-test"}, url);
    const auto opened = workspace->open(url);
    ASSERT_TRUE(opened) << opened.error()->localizedDescription();
    EXPECT_EQ(waitForLaunches(1), (Launches{{url.absoluteString()}}));
}

TEST_F(SystemWorkspace, OpeningWhatNoApplicationHandlesFails) {
    const auto url = *URL::parse("x-kolvane-unhandled:thing");
    EXPECT_EQ(workspace->urlForApplicationToOpen(url), std::nullopt);
    auto opened = workspace->open(url);
    ASSERT_FALSE(opened);
    // Only the beginning is fixed; the reason after the colon is left open and printed if the
    // comparison fails.
    EXPECT_TRUE(opened.error()->localizedDescription().starts_with("Cannot open x-kolvane-unhandled:thing: "))
        << opened.error()->localizedDescription();
}

TEST_F(SystemWorkspace, OpensURLsWithAChosenApplication) {
    // The recorder is registered for one scheme only, yet gets a .bin file and an https URL below:
    // a chosen application need not be the handler of what it is given. Both arrive as two
    // arguments of a single launch.
    const auto application = installRecorder({"x-scheme-handler/x-kolvane-test"}, *URL::parse("x-kolvane-test:a"));
    const std::vector<URL> urls = {URL::fileURL(folder.path() / "a.bin", false), *URL::parse("https://example.com/")};
    ASSERT_TRUE(workspace->open(urls, application));
    EXPECT_EQ(waitForLaunches(1), (Launches{{asHandedOver(urls[0]), asHandedOver(urls[1])}}));

    // This desktop file is never written, so there is no application behind the URL and the open
    // fails before anything starts.
    const auto notAnApplication = URL::fileURL(folder.path() / "missing.desktop", false);
    auto failed = workspace->open(urls, notAnApplication);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()->localizedDescription(), "Not an application: " + notAnApplication.absoluteString());
}

TEST_F(SystemWorkspace, OpensURLsWithTheApplicationOfAnIdentifier) {
    installRecorder({"x-scheme-handler/x-kolvane-test"}, *URL::parse("x-kolvane-test:a"));
    const std::vector<URL> urls = {*URL::parse("https://example.com/")};
    ASSERT_TRUE(workspace->open(urls, std::string_view("org.kolvane.Recorder")));
    EXPECT_EQ(waitForLaunches(1), (Launches{{asHandedOver(urls[0])}}));

    // The message names the desktop file looked for, which is the identifier with its suffix. For
    // the empty identifier it therefore ends in "identifier .desktop".
    for (const std::string_view identifier : {"org.kolvane.Missing", ""}) {
        SCOPED_TRACE(identifier);
        auto failed = workspace->open(urls, identifier);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error()->localizedDescription(),
                  "No application with the identifier " + std::string(identifier) + ".desktop");
    }
}

TEST_F(SystemWorkspace, FindsApplicationsByIdentifierNameAndProgram) {
    const auto application = installRecorder({"x-scheme-handler/x-kolvane-test"}, *URL::parse("x-kolvane-test:a"));
    // The identifier is accepted with or without the .desktop suffix, while applicationIdentifier
    // below answers with the suffix.
    EXPECT_EQ(workspace->urlForApplication("org.kolvane.Recorder"), application);
    EXPECT_EQ(workspace->urlForApplication("org.kolvane.Recorder.desktop"), application);
    EXPECT_EQ(workspace->urlForApplication(""), std::nullopt);
    EXPECT_EQ(workspace->urlForApplication("org.kolvane.Missing"), std::nullopt);
    // A name may be the identifier, the display name in any letter case, or the name of the
    // program. It has to match as a whole: "Kolvane" is just the first word of "Kolvane Recorder"
    // and finds nothing.
    EXPECT_EQ(workspace->urlForApplicationNamed("org.kolvane.Recorder"), application);
    EXPECT_EQ(workspace->urlForApplicationNamed("KOLVANE recorder"), application);
    EXPECT_EQ(workspace->urlForApplicationNamed("kolvane-record-arguments"), application);
    EXPECT_EQ(workspace->urlForApplicationNamed("Kolvane"), std::nullopt);
    EXPECT_EQ(workspace->urlForApplicationNamed(""), std::nullopt);
    EXPECT_EQ(workspace->applicationIdentifier(application), "org.kolvane.Recorder.desktop");
    EXPECT_EQ(workspace->applicationIdentifier(URL::fileURL(folder.path() / "none.desktop", false)), std::nullopt);
}

TEST_F(SystemWorkspace, LaunchesAnApplicationByNameWithFilesAndURLs) {
    installRecorder({"x-scheme-handler/x-kolvane-test"}, *URL::parse("x-kolvane-test:a"));
    // The absolute path and the URL are handed over as given; the relative path is completed with
    // the current directory of this process. All three go to one launch.
    ASSERT_TRUE(workspace->launchApplicationNamed("Kolvane Recorder",
                                                  {"/tmp/a b.txt", "https://example.com/x", "relative.txt"}));
    const auto relative = std::filesystem::current_path() / "relative.txt";
    EXPECT_EQ(waitForLaunches(1), (Launches{{"/tmp/a b.txt", "https://example.com/x", relative.string()}}));

    auto missing = workspace->launchApplicationNamed("No Such Application", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->localizedDescription(), "Unable to find application named 'No Such Application'");
}

TEST_F(SystemWorkspace, LaunchesAProgramWithItsArgumentsAsTheyAre) {
    // The program is started directly here, without the desktop entry that installRecorder sets
    // up, so it learns through the environment where to record.
    environment.set("KOLVANE_RECORD_TO", record.string());
    const auto program = URL::fileURL(test::recordArgumentsProgram(), false);
    // Each argument would change if a shell or a joined command line came between: the space would
    // split, $HOME and the backquotes would expand, and the empty argument would vanish.
    const std::vector<std::string> arguments = {"1234", "/path with space", "a:::b", "$HOME;`x`", ""};
    ASSERT_TRUE(workspace->launchApplication(program, arguments));
    EXPECT_EQ(waitForLaunches(1), Launches{arguments});

    // The file exists but is plain text without execute permission, so the failure is about that
    // and not about a missing file.
    const auto notExecutable = folder.path() / "plain.txt";
    test::writeFile(notExecutable, "text");
    auto failed = workspace->launchApplication(URL::fileURL(notExecutable, false), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()->localizedDescription(),
              "Cannot launch " + notExecutable.string() + ": not an executable file");
}

TEST_F(SystemWorkspace, WithoutASessionBusRevealingOpensEachFolderOnce) {
    std::filesystem::create_directories(folder.path() / "one");
    std::filesystem::create_directories(folder.path() / "two");
    // A folder used only to find out when the database answers for directories. Opening it may be
    // repeated, and what it records is cleared before the part that counts.
    const auto settled = URL::fileURL(folder.path() / "settled", true);
    std::filesystem::create_directories(settled.path());
    installRecorder({"inode/directory"}, settled);
    // Revealing opens several folders, so it cannot simply be tried again.
    ASSERT_TRUE(openOnceKnown(settled));
    // The launch has to be on record before the file is removed. If it were written later, it
    // would be counted as one of the two launches expected from revealing.
    ASSERT_EQ(waitForLaunches(1).size(), 1u);
    std::filesystem::remove(record);
    // Two items lie in "one", and "two" lies in the temporary folder itself, so three items come
    // to two folders to open. The text files are never created; their parent folders are what gets
    // opened.
    const std::vector<URL> items = {URL::fileURL(folder.path() / "one/a.txt", false),
                                    URL::fileURL(folder.path() / "two", true),
                                    URL::fileURL(folder.path() / "one/b.txt", false)};
    const auto revealed = workspace->activateFileViewerSelecting(items);
    ASSERT_TRUE(revealed) << revealed.error()->localizedDescription();
    auto launches = waitForLaunches(2);
    // The launches are separate processes and may record in either order. Sorted, the temporary
    // folder comes first, as its path is a prefix of that of "one".
    std::ranges::sort(launches);
    EXPECT_EQ(launches, (Launches{{folder.path().string()}, {(folder.path() / "one").string()}}));
    // Nothing to show is nothing to do.
    EXPECT_TRUE(workspace->activateFileViewerSelecting({}));
}

TEST(Workspace, BackgroundWorkRunsOffTheMainThreadAndCompletesOnIt) {
    auto workspace = FakeWorkspace::make();
    const auto url = *URL::parse("https://example.com");
    workspace->failOpening(url);
    std::optional<Expected<void>> outcome;
    bool completedOnMain = false;
    workspace->inBackground([url](Workspace& w) { return w.open(url); },
                            [&](Expected<void> result) {
                                completedOnMain = Thread::isMainThread();
                                outcome = std::move(result);
                            });
    // The completion needs the main queue, and this thread has not drained it yet. However soon
    // the work ended, there can be no outcome here.
    EXPECT_FALSE(outcome);
    ASSERT_TRUE(drainMainQueueUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(completedOnMain);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error()->localizedDescription(), "Cannot open https://example.com");
    // A single entry that is true: exactly one request reached the fake, and it came from another
    // thread.
    EXPECT_EQ(workspace->requestsOffMainThread(), std::vector<bool>{true});
}

TEST(Workspace, TheSharedWorkspaceCanBeReplacedAndRestored) {
    auto fake = FakeWorkspace::make();
    Workspace::setShared(fake);
    EXPECT_EQ(Workspace::shared(), fake);
    // Null brings the system workspace back. It also keeps the fake from staying shared for tests
    // that run later in this process.
    Workspace::setShared(nullptr);
    EXPECT_EQ(Workspace::shared(), Workspace::system());
}

} // namespace
} // namespace kolvane
