#pragma once
#include "support/AnnouncingProcess.hpp"

#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kolvane::test {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";
inline constexpr const char* kSetxkbmap = "/usr/bin/setxkbmap";

inline bool displayInUse(int number) {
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

    std::string display() const { return ":" + std::to_string(number_); }

    // Sets the server's keyboard layout with setxkbmap and the arguments ("-layout",
    // "us", "-variant", "dvorak"); false, with the reason, when it could not.
    bool setKeyboardLayout(std::vector<std::string> arguments, std::string& reason) const {
        if (::access(kSetxkbmap, X_OK) != 0) {
            reason = std::string(kSetxkbmap) + " is not installed";
            return false;
        }
        arguments.insert(arguments.begin(), {kSetxkbmap, "-display", display()});
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, kSetxkbmap, nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            reason = "setxkbmap could not set the layout";
            return false;
        }
        return true;
    }

  private:
    XvfbServer(std::unique_ptr<AnnouncingProcess> process, int number)
        : process_(std::move(process)), number_(number) {}

    // The server writes its display number to descriptor 1 once it accepts
    // clients. It never resets, so that what one client set (the keyboard
    // layout) outlives that client.
    static std::unique_ptr<XvfbServer> tryStart(int number, std::string& reason) {
        auto process = AnnouncingProcess::start(kXvfb,
                                                {":" + std::to_string(number), "-nolisten", "tcp", "-noreset",
                                                 "-displayfd", "1", "-screen", "0", "320x240x24"},
                                                std::chrono::seconds(15), reason);
        if (!process) return nullptr;
        return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(process), number));
    }

    std::unique_ptr<AnnouncingProcess> process_;
    int number_;
};

} // namespace kolvane::test
