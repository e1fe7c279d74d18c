#pragma once
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kolvane::test {

// The built `kolvane` program.
std::filesystem::path launcherExecutable();

// What a finished `kolvane` printed, its JSON lines read back.
struct LauncherResult {
    Process::Termination termination;
    std::vector<ValueMap> lines;

    // The lines of one type, in order.
    std::vector<ValueMap> linesOf(std::string_view type) const;
};

// Runs `kolvane <arguments>` with the text as its standard input and waits for it.
LauncherResult runLauncher(std::vector<std::string> arguments, std::string input = {});
// The same with another copy of the program (an installed one).
LauncherResult runLauncher(const std::filesystem::path& executable, std::vector<std::string> arguments,
                           std::string input = {});

// A `kolvane` that runs while the test talks to it: its standard input stays
// open until closeInput(), and its standard output is read as it comes.
class LauncherProcess {
  public:
    explicit LauncherProcess(std::vector<std::string> arguments);
    // Closes the input and waits for the process.
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(std::string_view line);
    void closeInput();

    // The next JSON line after the ones already taken that satisfies the test;
    // absent when none came within the limit.
    std::optional<ValueMap> nextLine(const std::function<bool(const ValueMap&)>& matches,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::optional<ValueMap> nextLine(std::string_view type, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every line printed so far.
    std::vector<std::string> output() const;

    // Waits for the process to end; the input is closed first.
    Process::Termination wait();

  private:
    void readOutput(int descriptor);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::optional<Process::Termination> termination_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// Whether the process is gone, or a zombie that its parent has still to reap.
bool hasEnded(pid_t pid);

// The most resident memory that a running process has held so far (VmHWM), in bytes.
std::optional<std::size_t> peakResidentBytes(pid_t pid);

// The processes whose parent is the given one.
std::vector<pid_t> childProcesses(pid_t parent);

} // namespace kolvane::test
