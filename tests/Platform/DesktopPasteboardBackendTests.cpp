#include "Platform/AppKit/DesktopPasteboardBackend.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardType.hpp"
#include "Platform/Foundation/Process.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kolvane {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

bool displayInUse(int number) {
    std::error_code ignored;
    return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock", ignored) ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number), ignored);
}

// A virtual X server on a display number that nothing uses, stopped when it goes away.
class XvfbServer {
  public:
    // Absent, with the reason, when no server could be started.
    static std::unique_ptr<XvfbServer> start(std::string& reason) {
        if (::access(kXvfb, X_OK) != 0) {
            reason = std::string(kXvfb) + " is not installed";
            return nullptr;
        }
        int tries = 0;
        for (int number = 70 + static_cast<int>(getpid() % 200); tries < 8; ++number) {
            if (displayInUse(number)) continue;
            ++tries;
            if (auto server = tryStart(number, reason)) return server;
        }
        return nullptr;
    }

    ~XvfbServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    std::string display() const { return ":" + std::to_string(number_); }

  private:
    XvfbServer(pid_t pid, int number) : pid_(pid), number_(number) {}

    // The server writes its display number to descriptor 1 once it accepts clients.
    static std::unique_ptr<XvfbServer> tryStart(int number, std::string& reason) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string display = ":" + std::to_string(number);
        std::vector<std::string> arguments = {kXvfb, display,   "-nolisten", "tcp",       "-displayfd",
                                              "1",   "-screen", "0",         "320x240x24"};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, kXvfb, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            reason = "Xvfb could not be started";
            return nullptr;
        }
        std::string announced;
        pollfd poll{fds[0], POLLIN, 0};
        while (announced.find('\n') == std::string::npos && ::poll(&poll, 1, 15000) > 0) {
            char buffer[32];
            auto count = ::read(fds[0], buffer, sizeof buffer);
            if (count <= 0) break;
            announced.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(fds[0]);
        if (announced.find('\n') == std::string::npos) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            reason = "Xvfb did not come up on " + display;
            return nullptr;
        }
        return std::unique_ptr<XvfbServer>(new XvfbServer(pid, number));
    }

    pid_t pid_;
    int number_;
};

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
    auto server = XvfbServer::start(reason);
    if (!server) GTEST_SKIP() << "No virtual X server for the clipboard round trip: " << reason;
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", server->display());
    environment.set("WAYLAND_DISPLAY", std::nullopt);

    Failures failures;
    auto backend = DesktopPasteboardBackend::make(failures.handler());
    auto pasteboard = Pasteboard::make(backend);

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
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
    int number = 400 + static_cast<int>(getpid() % 400);
    while (displayInUse(number))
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
    backend->plainTextDidChange(5, "newer");
    backend->waitUntilPublished();
    const auto afterNewer = failures.all().size();
    backend->plainTextDidChange(4, "older");
    backend->waitUntilPublished();
    // wl-copy either fails (no compositor) or is missing: one report per publication.
    EXPECT_EQ(failures.all().size(), afterNewer);
    EXPECT_EQ(afterNewer, 1u);
}

} // namespace
} // namespace kolvane
