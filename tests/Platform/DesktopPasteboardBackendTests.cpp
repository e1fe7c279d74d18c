/*
 * Exercises the desktop clipboard backend with real helper programs. The round trip starts a
 * virtual X server, copies through a Pasteboard and reads the result back with xclip; the other
 * tests call the backend directly with a change number and a text. Since the environment decides
 * which display is used, each test sets DISPLAY and WAYLAND_DISPLAY before making its backend.
 * Calling waitUntilPublished() after a change lets the test look at the outcome, and failures are
 * collected by a handler.
 */
#include "Platform/AppKit/DesktopPasteboardBackend.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardType.hpp"
#include "Platform/Foundation/Process.hpp"
#include "support/AnnouncingProcess.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"
#include "support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace kolvane {
namespace {

// Gives nullopt when xclip cannot run or ends with an error, which keeps that case apart from a
// clipboard that holds an empty text.
std::optional<std::string> readClipboard() {
    Process::Configuration configuration;
    configuration.executablePath = "/usr/bin/xclip";
    configuration.arguments = {"-o", "-selection", "clipboard"};
    configuration.standardError = Process::Stream::nullDevice;
    auto termination = Process::run(configuration);
    if (!termination || !termination->succeeded()) return std::nullopt;
    return termination->output;
}

struct Failures {
    std::mutex mutex;
    std::vector<std::string> messages; // guarded by mutex

    // The handler keeps a pointer to this object, so the object must outlive the backend. The
    // tests declare it before the backend for that reason.
    DesktopPasteboardBackend::FailureHandler handler() {
        return [this](ErrorPtr error) {
            std::lock_guard guard(mutex);
            messages.push_back(error->localizedDescription());
        };
    }
    std::vector<std::string> all() {
        std::lock_guard guard(mutex);
        return messages;
    }
};

TEST(DesktopPasteboardBackend, CopiesPlainTextToTheX11Clipboard) {
    std::string reason;
    auto server = test::XvfbServer::start(reason);
    if (!server) GTEST_SKIP() << "No virtual X server for the clipboard round trip: " << reason;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", server->display());
    // Without this, a test run inside a Wayland session could publish there and not on the virtual
    // X server.
    environment.set("WAYLAND_DISPLAY", std::nullopt);

    Failures failures;
    auto backend = DesktopPasteboardBackend::make(failures.handler());
    auto pasteboard = Pasteboard::make(backend);

    // Multi-byte letters, a line break, leading spaces, quotes and $HOME would come back changed
    // if the text were trimmed or passed through a shell.
    const std::string text = "héllo wörld\n  second line with \"quotes\" and $HOME";
    pasteboard->clearContents();
    pasteboard->setString(text, PasteboardType::string);
    backend->waitUntilPublished();
    EXPECT_TRUE(test::waitFor([&] { return readClipboard() == text; })) << readClipboard().value_or("<none>");

    // A later copy replaces it; clearing leaves an empty text.
    pasteboard->clearContents();
    pasteboard->setString("second", PasteboardType::string);
    backend->waitUntilPublished();
    EXPECT_TRUE(test::waitFor([&] { return readClipboard() == "second"; }));
    pasteboard->clearContents();
    backend->waitUntilPublished();
    EXPECT_TRUE(test::waitFor([&] { return readClipboard() == ""; }));

    EXPECT_TRUE(failures.all().empty());
}

TEST(DesktopPasteboardBackend, WithoutADisplayNothingRunsAndNothingFails) {
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", std::nullopt);
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    Failures failures;
    auto backend = DesktopPasteboardBackend::make(failures.handler());
    backend->plainTextDidChange(1, "text");
    backend->waitUntilPublished();
    EXPECT_TRUE(failures.all().empty());
}

TEST(DesktopPasteboardBackend, ADisplayWithoutServerIsReportedAsAFailure) {
    // The expected message contains the exit status of xclip itself, so the program must be there
    // to run.
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
    // The search starts between 400 and 799 depending on the process, so test processes running
    // side by side rarely try the same number. Process 1234 starts at 434.
    int number = 400 + static_cast<int>(getpid() % 400);
    while (test::displayInUse(number))
        ++number;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", ":" + std::to_string(number));
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    Failures failures;
    auto backend = DesktopPasteboardBackend::make(failures.handler());
    backend->plainTextDidChange(1, "text");
    backend->waitUntilPublished();
    EXPECT_EQ(failures.all(),
              std::vector<std::string>{"Cannot copy to the clipboard: /usr/bin/xclip ended with exit status 1"});
}

TEST(DesktopPasteboardBackend, OlderChangesThanOneAlreadySeenAreDropped) {
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", std::nullopt);
    environment.set("WAYLAND_DISPLAY", "wayland-kolvane-test-none");
    Failures failures;
    auto backend = DesktopPasteboardBackend::make(failures.handler());
    // Change 5 is published first, so change 4 arrives too late and must not replace the newer
    // text.
    backend->plainTextDidChange(5, "newer");
    backend->waitUntilPublished();
    const auto afterNewer = failures.all().size();
    backend->plainTextDidChange(4, "older");
    backend->waitUntilPublished();
    // wl-copy either fails (no compositor) or is missing: one report per publication.
    EXPECT_EQ(failures.all().size(), afterNewer);
    // Without this check the comparison above would also hold if neither change had been
    // published, as 0 equals 0.
    EXPECT_EQ(afterNewer, 1u);
}

} // namespace
} // namespace kolvane
