/*
 * Starts a program with its standard output on a pipe and waits for one complete line, which
 * becomes the announcement of the returned object. Failing to make the pipe, to spawn or to get a
 * line gives null and fills in the reason. On success the object owns the child's pid, and its
 * destructor ends and reaps the child.
 */
#include "support/AnnouncingProcess.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kolvane::test {

namespace {

// A child that has already exited stays a zombie until it is waited for, so the signal cannot
// reach a reused pid and the wait reaps it in either case.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

std::unique_ptr<AnnouncingProcess> AnnouncingProcess::start(const std::string& program,
                                                            std::vector<std::string> arguments,
                                                            std::chrono::milliseconds timeout, std::string& reason) {
    const std::string name = program.substr(program.rfind('/') + 1);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        reason = "no pipe for " + name;
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 is made without close-on-exec, so it survives the exec while both
    // original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // The pointers refer into the strings, so the program's name has to be inserted before this
    // loop.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        reason = name + " could not be started";
        return nullptr;
    }
    std::string output;
    pollfd poll{fds[0], POLLIN, 0};
    while (output.find('\n') == std::string::npos && ::poll(&poll, 1, static_cast<int>(timeout.count())) > 0) {
        char buffer[256];
        auto count = ::read(fds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    const auto end = output.find('\n');
    if (end == std::string::npos) {
        stop(pid);
        reason = name + " announced nothing";
        return nullptr;
    }
    return std::unique_ptr<AnnouncingProcess>(new AnnouncingProcess(pid, output.substr(0, end)));
}

AnnouncingProcess::~AnnouncingProcess() {
    stop(pid_);
}

} // namespace kolvane::test
