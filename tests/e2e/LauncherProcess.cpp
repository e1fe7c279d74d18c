/*
 * Runs the built launcher for the tests in two ways. The runLauncher() functions give it all its
 * input at once and return when it has ended, with its JSON lines parsed. LauncherProcess keeps it
 * running: a thread of its own collects standard output into a list guarded by a mutex, nextLine()
 * consumes that list from the front, send() writes to the input, and wait() closes the input,
 * reaps the process and joins the thread. The remaining functions read /proc to follow processes
 * that the test did not start itself.
 */
#include "LauncherProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kolvane::test {

namespace fs = std::filesystem;

namespace {

// A line that is no JSON object fails the test but is left out of the result, so the positions of
// the lines after it shift by one.
std::vector<ValueMap> jsonLines(const std::string& text) {
    std::vector<ValueMap> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        auto value = Value::fromJSON(line);
        EXPECT_TRUE(value && value->isMap()) << "not a JSON object: " << line;
        if (value && value->isMap()) lines.push_back(*value->asMap());
    }
    return lines;
}

} // namespace

fs::path launcherExecutable() {
    return fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane";
}

std::vector<ValueMap> LauncherResult::linesOf(std::string_view type) const {
    std::vector<ValueMap> found;
    for (const auto& line : lines)
        if (line.at("type") == Value(type)) found.push_back(line);
    return found;
}

LauncherResult runLauncher(std::vector<std::string> arguments, std::string input) {
    return runLauncher(launcherExecutable(), std::move(arguments), std::move(input));
}

LauncherResult runLauncher(const std::filesystem::path& executable, std::vector<std::string> arguments,
                           std::string input) {
    Process::Configuration configuration;
    configuration.executablePath = executable.string();
    configuration.arguments = std::move(arguments);
    configuration.standardInput = Process::Stream::pipe;
    configuration.input = std::move(input);
    auto termination = Process::run(configuration);
    EXPECT_TRUE(termination) << (termination ? "" : termination.error()->localizedDescription());
    // A program that could not be started has already failed the test above; the empty result just
    // lets the caller go on.
    if (!termination) return {};
    // Lines are parsed only when --json is among the arguments, as the text mode's output would
    // fail in jsonLines().
    const bool json = std::ranges::find(configuration.arguments, "--json") != configuration.arguments.end();
    return {*termination, json ? jsonLines(termination->output) : std::vector<ValueMap>{}};
}

LauncherProcess::LauncherProcess(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    // Close-on-exec keeps these descriptors out of other children. A second launcher that
    // inherited the write end of this input would hold it open, and closeInput() would no longer
    // bring the end of the input.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    Process::Configuration configuration;
    configuration.executablePath = launcherExecutable().string();
    configuration.arguments = std::move(arguments);
    configuration.standardInput = Process::Stream::nullDevice;
    configuration.standardOutput = Process::Stream::nullDevice;
    // The launcher's log and the service's stay visible in the test's output.
    configuration.standardError = Process::Stream::inherit;
    // The child gets the read end of one pipe as its descriptor 0 and the write end of the other
    // as 1, in place of the null devices.
    configuration.descriptors = {{input[0], 0}, {output[1], 1}};
    auto started = Process::start(configuration);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends are closed by now in either case; with output[1] still open here,
    // readOutput() would never see the end. The test's own ends need closing by hand, as no
    // destructor runs when a constructor throws.
    if (!started) {
        ::close(input[1]);
        ::close(output[0]);
        throw std::runtime_error(started.error()->localizedDescription());
    }
    pid_ = *started;
    input_ = input[1];
    // From here on the thread owns the descriptor and closes it when the output ends.
    reader_ = std::thread([this, descriptor = output[0]] { readOutput(descriptor); });
}

// A thread that is still joinable when destroyed would terminate the test program, so wait() has
// to run first.
LauncherProcess::~LauncherProcess() {
    if (!termination_) wait();
}

void LauncherProcess::readOutput(int descriptor) {
    // The start of a line not ended yet; only what arrives after it is searched
    // for its end, so that a long line (a report of megabytes) costs its length once.
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        std::size_t start = 0;
        std::size_t searched = pending.size();
        pending.append(buffer, static_cast<std::size_t>(count));
        // Taken after the read, so that a launcher that prints nothing does not block the callers
        // of output() and nextLine().
        std::lock_guard guard(mutex_);
        // With "ab" pending and "c\nd\n" read, the search starts at 2 and finds 3, which gives
        // "abc"; the next one starts at 4, finds 5 and gives "d". Nothing is left over.
        for (auto end = pending.find('\n', searched); end != std::string::npos; end = pending.find('\n', start)) {
            lines_.push_back(pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
        changed_.notify_all();
    }
    ::close(descriptor);
    std::lock_guard guard(mutex_);
    // Set after the last line is stored, so whoever sees it has the complete list.
    ended_ = true;
    changed_.notify_all();
}

void LauncherProcess::send(std::string_view line) {
    std::string text(line);
    text += '\n';
    // A pipe may take just a part of the text, so the rest is written until none is left.
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        ASSERT_GT(written, 0) << "the launcher stopped reading";
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void LauncherProcess::closeInput() {
    // The exchange makes a second call do nothing; closing the old number again could hit a
    // descriptor opened since.
    if (input_ >= 0) ::close(std::exchange(input_, -1));
}

std::optional<ValueMap> LauncherProcess::nextLine(const std::function<bool(const ValueMap&)>& matches,
                                                  std::chrono::milliseconds limit) {
    // Fixed once, so lines that do not match cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (taken_ < lines_.size()) {
            // A line counts as taken even when it does not match, so later calls do not see it
            // again.
            auto value = Value::fromJSON(lines_[taken_++]);
            if (value && value->isMap() && matches(*value->asMap())) return *value->asMap();
        }
        if (ended_) return std::nullopt;
        // A line that arrives just as the time runs out is still looked at: the loop gives up only
        // when nothing new is there.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && taken_ == lines_.size())
            return std::nullopt;
    }
}

std::optional<ValueMap> LauncherProcess::nextLine(std::string_view type, std::chrono::milliseconds limit) {
    return nextLine([type](const ValueMap& line) { return line.at("type") == Value(type); }, limit);
}

std::vector<std::string> LauncherProcess::output() const {
    std::lock_guard guard(mutex_);
    return lines_;
}

Process::Termination LauncherProcess::wait() {
    // A process can be reaped once, so the result is kept for later calls and for the destructor.
    if (termination_) return *termination_;
    closeInput();
    // The thread is joined after the process has ended, since it stops when the last holder of the
    // pipe's write end closes it. A failed wait gives the status -1, which no real exit has.
    auto ended = Process::wait(pid_);
    if (reader_.joinable()) reader_.join();
    termination_ = ended ? *ended : Process::Termination{Process::TerminationReason::exit, -1};
    return *termination_;
}

std::vector<pid_t> childProcesses(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may vanish during the walk; its text is then empty and it is skipped below.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 7" the last parenthesis leaves " S 7", so the state is S and the parent
        // 7.
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    std::istringstream fields(close == std::string::npos ? std::string() : text.substr(close + 1));
    std::string state;
    // A text without a readable state counts as ended, like a missing file.
    return !(fields >> state) || state == "Z" || state == "X";
}

std::optional<std::size_t> peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The number is read after the 6 characters of the label, and the unit ends it: 123456 kB
        // gives 126418944 bytes. A process without this line gives no value.
        if (!line.starts_with("VmHWM:")) continue;
        // "VmHWM:   123456 kB"
        return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return std::nullopt;
}

} // namespace kolvane::test
