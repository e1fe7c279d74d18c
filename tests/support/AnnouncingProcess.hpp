#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kolvane::test {

// A helper server that a test starts and that says on the first line of its
// standard output that it is ready (and where to find it). Standard input and
// error go to /dev/null. Stopped (SIGTERM, then waited for) when it goes away.
class AnnouncingProcess {
  public:
    // Absent, with the reason, when the program could not be started or wrote
    // no whole line within `timeout` (it is then stopped).
    static std::unique_ptr<AnnouncingProcess> start(const std::string& program, std::vector<std::string> arguments,
                                                    std::chrono::milliseconds timeout, std::string& reason);
    ~AnnouncingProcess();
    AnnouncingProcess(const AnnouncingProcess&) = delete;
    AnnouncingProcess& operator=(const AnnouncingProcess&) = delete;

    // The first line, without its line break.
    const std::string& announcement() const { return announcement_; }

  private:
    AnnouncingProcess(pid_t pid, std::string announcement) : pid_(pid), announcement_(std::move(announcement)) {}
    pid_t pid_;
    std::string announcement_;
};

} // namespace kolvane::test
