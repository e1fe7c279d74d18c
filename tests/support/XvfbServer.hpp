#pragma once
#include "support/AnnouncingProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace kolvane::test {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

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

  private:
    XvfbServer(std::unique_ptr<AnnouncingProcess> process, int number)
        : process_(std::move(process)), number_(number) {}

    // The server writes its display number to descriptor 1 once it accepts clients.
    static std::unique_ptr<XvfbServer> tryStart(int number, std::string& reason) {
        auto process = AnnouncingProcess::start(
            kXvfb, {":" + std::to_string(number), "-nolisten", "tcp", "-displayfd", "1", "-screen", "0", "320x240x24"},
            std::chrono::seconds(15), reason);
        if (!process) return nullptr;
        return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(process), number));
    }

    std::unique_ptr<AnnouncingProcess> process_;
    int number_;
};

} // namespace kolvane::test
