/*
 * Starts child processes with posix_spawn, exchanges data with them over pipes and collects how
 * they ended. A blocking run goes through validation, pipe making, spawning, the exchange of all
 * piped streams and then the wait; the wait comes last because a child stuck on a full pipe would
 * never end. Starting without waiting shares the validation and the spawning but allows no pipes,
 * and leaves the wait to the caller. The asynchronous form is the blocking run on a detached
 * thread.
 */
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace kolvane {
namespace {

using Descriptor = FileDescriptor;

// This process's environment as names and values.
std::map<std::string, std::string> parentEnvironment() {
    std::map<std::string, std::string> variables;
    // The array pointer itself can be null, for instance after clearenv.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without a value, or without a name, cannot be passed on as one.
        if (equals == std::string_view::npos || equals == 0) continue;
        // Only the first "=" splits, so "A=b=c" gives the name "A" and the value "b=c". For a
        // repeated name emplace keeps the first entry.
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

// Stays as default-made for a stream that is not piped; exchange relies on isOpen() being false
// for such ends.
struct Pipe {
    Descriptor read;
    Descriptor write;
};

// A pipe end at 0, 1 or 2 would be overwritten by the child's own dup2 of
// another stream (a parent can run with a standard stream closed), so every
// end lives above them.
Expected<Descriptor> aboveStandardStreams(Descriptor descriptor) {
    if (descriptor.get() > STDERR_FILENO) return descriptor;
    // Takes the lowest free number from 3 up. The copy needs close-on-exec set anew, because a
    // plain dup would drop it.
    int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(makePOSIXError("Could not move a pipe descriptor"));
    return Descriptor(moved);
}

Expected<Pipe> makePipe() {
    int fds[2];
    // Setting close-on-exec within the call leaves no moment in which a child started by another
    // thread could inherit the ends and hold the stream open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(makePOSIXError("Could not make a pipe"));
    Descriptor rawRead(fds[0]), rawWrite(fds[1]);
    auto read = aboveStandardStreams(std::move(rawRead));
    auto write = aboveStandardStreams(std::move(rawWrite));
    if (!read) return std::unexpected(read.error());
    if (!write) return std::unexpected(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

// Pairs the init and destroy calls of the C object, so that early returns release it too. Copying
// is off because two owners would destroy the same actions.
class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
  public:
    Attributes() { ::posix_spawnattr_init(&attributes_); }
    ~Attributes() { ::posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// The system calls take C strings, which end at the first NUL, so the child would get a shortened
// text.
bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

ErrorPtr invalidConfiguration(const std::string& executable, const std::string& what) {
    return makePOSIXError(EINVAL, "Could not start " + executable + ": " + what);
}

// Runs before any pipe or process exists, so a refusal has nothing to undo. Gives nothing when the
// configuration passes and an EINVAL error otherwise.
std::optional<ErrorPtr> validate(const Process::Configuration& configuration) {
    const auto& path = configuration.executablePath;
    if (holdsNul(path)) return invalidConfiguration(path, "the executable path holds a NUL character");
    for (const auto& argument : configuration.arguments) {
        if (holdsNul(argument)) return invalidConfiguration(path, "an argument holds a NUL character");
    }
    if (configuration.environment) {
        for (const auto& [name, value] : *configuration.environment) {
            // A name with "=" would split elsewhere in the child: "A=B" with the value "c" would
            // arrive as "A" with the value "B=c".
            if (name.empty() || name.find('=') != std::string::npos || holdsNul(name) || holdsNul(value))
                return invalidConfiguration(path, "invalid environment variable name or value");
        }
    }
    if (configuration.currentDirectory && holdsNul(configuration.currentDirectory->native()))
        return invalidConfiguration(path, "the current directory holds a NUL character");
    std::vector<int> targets;
    for (const auto& mapping : configuration.descriptors) {
        // Child numbers must be distinct, as a second dup2 onto the same number would replace the
        // first. One parent descriptor may go to several child numbers.
        if (mapping.parent < 0 || mapping.child < 0 || std::ranges::find(targets, mapping.child) != targets.end())
            return invalidConfiguration(path, "invalid descriptor mapping");
        targets.push_back(mapping.child);
    }
    return std::nullopt;
}

// Sets up one standard stream of the child. `childEnd` is the pipe end that the
// child gets when the stream is a pipe.
int addStream(FileActions& actions, Process::Stream stream, int target, const Descriptor& childEnd) {
    // Only records an action for the child to carry out later. The result is an error number, 0
    // for success; errno is not used.
    switch (stream) {
    case Process::Stream::nullDevice:
        return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                  target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Process::Stream::inherit:
        // With no action recorded, the child keeps the descriptor it inherits under this number.
        return 0;
    case Process::Stream::pipe:
        // dup2 clears close-on-exec on the copy only.
        return ::posix_spawn_file_actions_adddup2(actions.get(), childEnd.get(), target);
    }
    return EINVAL;
}

// Writes to a pipe whose reader has gone raise SIGPIPE, which by default ends
// the whole process. Blocks it on this thread while feeding the child, and
// consumes one that the feeding raised.
class SIGPIPEGuard {
  public:
    SIGPIPEGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Remembers a SIGPIPE that was waiting beforehand. That one belongs to someone else and
        // must still be pending when the guard goes.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        // If blocking fails, previous_ holds no mask to restore, so the destructor then does
        // nothing.
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_) == 0;
    }
    ~SIGPIPEGuard() {
        if (!blocked_) return;
        if (raised_ && !wasPending_) {
            timespec zero{};
            // The zero timeout takes a pending signal without waiting for one. This has to happen
            // before the old mask returns, since unblocking would deliver the signal.
            while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SIGPIPEGuard(const SIGPIPEGuard&) = delete;
    SIGPIPEGuard& operator=(const SIGPIPEGuard&) = delete;

    void noteRaised() { raised_ = true; }

  private:
    sigset_t pipeSet_;
    sigset_t previous_;
    bool wasPending_ = false;
    bool blocked_ = false;
    bool raised_ = false;
};

// Feeds the input and drains both collected streams at once, so that a child
// blocked on a full pipe can never block the parent, nor the other way round.
std::optional<ErrorPtr> exchange(const std::string& executable, Descriptor& input, std::string_view bytes,
                                 Descriptor& output, std::string& outputBytes, Descriptor& errors,
                                 std::string& errorBytes) {
    // Keeps the first failure only. The other streams are still served after it, so that the child
    // can go on and end.
    std::optional<ErrorPtr> failure;
    SIGPIPEGuard guard;
    if (input.isOpen()) {
        if (bytes.empty()) {
            // Closing at once lets the child read end of file instead of waiting for input.
            input.reset();
        } else {
            // poll reports room for some bytes, not for all of them. A blocking write of a large
            // input would wait for the child to read, while the child may be waiting for its
            // output to be drained.
            int flags = ::fcntl(input.get(), F_GETFL);
            if (flags < 0 || ::fcntl(input.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
                failure = makePOSIXError("Could not prepare the input of " + executable);
                input.reset();
            }
        }
    }

    std::array<char, 64 * 1024> buffer;
    auto drain = [&](Descriptor& descriptor, std::string& into, std::string_view name) {
        // One read per round: poll promised that this one will not block, but a second might, as
        // these ends are not set non-blocking.
        ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
        if (got > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            // End of file comes when the last holder closes the write end. A process that the
            // child started may hold it longer than the child itself.
            descriptor.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
            if (!failure) failure = makePOSIXError("Could not read the " + std::string(name) + " of " + executable);
            descriptor.reset();
        }
    };

    while (input.isOpen() || output.isOpen() || errors.isOpen()) {
        // Rebuilt each round with the open streams packed at the front. Once the input is closed,
        // output sits at 0 and errors at 1, count is 2, and inputIndex stays -1.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int inputIndex = -1, outputIndex = -1, errorsIndex = -1;
        if (input.isOpen()) {
            inputIndex = static_cast<int>(count);
            fds[count++] = {input.get(), POLLOUT, 0};
        }
        if (output.isOpen()) {
            outputIndex = static_cast<int>(count);
            fds[count++] = {output.get(), POLLIN, 0};
        }
        if (errors.isOpen()) {
            errorsIndex = static_cast<int>(count);
            fds[count++] = {errors.get(), POLLIN, 0};
        }
        // Waits without a time limit, so a silent child holds this loop for as long as it keeps a
        // stream open.
        if (::poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            if (!failure) failure = makePOSIXError("Could not wait for the streams of " + executable);
            // The child still runs; closing our ends lets it finish rather than block us for good.
            input.reset();
            output.reset();
            errors.reset();
            break;
        }
        // Any event counts, not just POLLOUT or POLLIN: a hang-up or error may come alone, and the
        // write or read then finds out which it is. Ignoring it would make poll return at once,
        // over and over.
        if (inputIndex >= 0 && fds[inputIndex].revents != 0) {
            ssize_t wrote = ::write(input.get(), bytes.data(), bytes.size());
            if (wrote >= 0) {
                // A write may take only part. Of 200000 bytes, a write of 65536 leaves 134464 for
                // later rounds; the end closes when nothing is left, which tells the child that
                // the input is complete.
                bytes.remove_prefix(static_cast<std::size_t>(wrote));
                if (bytes.empty()) input.reset();
            } else if (errno == EPIPE) {
                // The child stopped reading: the rest of the input is not wanted.
                guard.noteRaised();
                input.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                if (!failure) failure = makePOSIXError("Could not write the input of " + executable);
                input.reset();
            }
        }
        if (outputIndex >= 0 && fds[outputIndex].revents != 0) drain(output, outputBytes, "output");
        if (errorsIndex >= 0 && fds[errorsIndex].revents != 0) drain(errors, errorBytes, "errors");
    }
    return failure;
}

} // namespace

std::string Process::Termination::statusDescription() const {
    if (reason == TerminationReason::exit) return "exit status " + std::to_string(status);
    // Null for a number without a description. Signal 11 reads "signal 11 (Segmentation fault)".
    const char* name = ::sigdescr_np(status);
    return "signal " + std::to_string(status) + (name ? " (" + std::string(name) + ")" : std::string());
}

namespace {

// Starts the child with its standard streams set up from the given pipe ends.
Expected<pid_t> spawnChild(const Process::Configuration& configuration, const Descriptor& input,
                           const Descriptor& output, const Descriptor& errors) {
    const std::string& executable = configuration.executablePath;
    FileActions actions;
    // The child carries out the actions in the order recorded here. The standard streams go first,
    // because a pipe end may sit at a number, such as 3, that a mapping below then overwrites. A
    // mapping onto 0, 1 or 2 comes later and so wins over the stream setting. The first error in
    // status stops further recording.
    int status = addStream(actions, configuration.standardInput, STDIN_FILENO, input);
    if (status == 0) status = addStream(actions, configuration.standardOutput, STDOUT_FILENO, output);
    if (status == 0) status = addStream(actions, configuration.standardError, STDERR_FILENO, errors);

    // Every mapped source moves above all targets first, so that no dup2 onto a
    // target can overwrite a source that a later mapping still reads.
    int highestTarget = STDERR_FILENO;
    // With the mappings 7 to 3 and 3 to 5 the highest target is 5, so both sources are copied to 6
    // or above. Used directly, the dup2 onto 3 would destroy the source of the second mapping.
    for (const auto& mapping : configuration.descriptors)
        highestTarget = std::max(highestTarget, mapping.child);
    // The actions hold only numbers, so these copies must stay open until posix_spawn has
    // returned.
    std::vector<Descriptor> sources;
    for (const auto& mapping : configuration.descriptors) {
        // Also catches a parent number that is not open, before any child is started.
        int moved = ::fcntl(mapping.parent, F_DUPFD_CLOEXEC, highestTarget + 1);
        if (moved < 0) return std::unexpected(makePOSIXError("Could not pass a descriptor to " + executable));
        sources.emplace_back(moved);
        // dup2 clears close-on-exec on the copy only.
        if (status == 0) status = ::posix_spawn_file_actions_adddup2(actions.get(), moved, mapping.child);
    }
    // Closes the gaps between the targets: with targets 3 and 5, this closes 4. The highest target
    // needs no check, being either mapped or standard error, and what lies above it is closed
    // further down.
    for (int fd = STDERR_FILENO + 1; fd < highestTarget && status == 0; ++fd) {
        bool mapped =
            std::ranges::any_of(configuration.descriptors, [fd](auto& mapping) { return mapping.child == fd; });
        if (!mapped) status = ::posix_spawn_file_actions_addclose(actions.get(), fd);
    }
    // The change of folder happens before the program is executed, so a relative executable path
    // is looked up from the new folder.
    if (status == 0 && configuration.currentDirectory)
        status = ::posix_spawn_file_actions_addchdir_np(actions.get(), configuration.currentDirectory->c_str());
    // Descriptors that some library opened without close-on-exec stay behind too.
    if (status == 0) status = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), highestTarget + 1);
    if (status != 0) return std::unexpected(makePOSIXError(status, "Could not prepare to start " + executable));

    // The child starts with default signal handling and nothing blocked, whatever
    // this thread ignores or blocks.
    Attributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    // The mask and the default set take effect only with their flags.
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child then leads a session of its own, without the parent's controlling terminal.
    if (configuration.newSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags));

    std::vector<char*> argv;
    // Two more than the arguments: the executable path as argv[0] and the closing null pointer.
    argv.reserve(configuration.arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : configuration.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environmentEntries;
    std::vector<char*> envp;
    // Without changes the environment goes on as it is, including entries that parentEnvironment
    // would skip.
    char** environment = environ;
    // Overrides go over the given environment or, without one, over the parent's. The environment
    // A=1 with the overrides A=2 and B=3 gives A=2 and B=3.
    if (configuration.environment || !configuration.environmentOverrides.empty()) {
        auto variables = configuration.environment ? *configuration.environment : parentEnvironment();
        for (const auto& [name, value] : configuration.environmentOverrides)
            variables.insert_or_assign(name, value);
        environmentEntries.reserve(variables.size());
        for (const auto& [name, value] : variables)
            environmentEntries.push_back(name + "=" + value);
        // Pointers are taken only once the vector is complete, since moving its strings could
        // leave them dangling. Both vectors must live until posix_spawn returns.
        for (auto& entry : environmentEntries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = -1;
    status = ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    if (status != 0) {
        std::string context = "Could not start " + executable;
        // The error number does not tell a missing folder from a missing program, so the message
        // names both.
        if (configuration.currentDirectory) context += " in " + configuration.currentDirectory->string();
        return std::unexpected(makePOSIXError(status, context));
    }
    return pid;
}

} // namespace

Expected<Process::Termination> Process::run(const Configuration& configuration) {
    const std::string& executable = configuration.executablePath;
    if (auto invalid = validate(configuration)) return std::unexpected(*invalid);

    // Each pipe is made only for a stream that asks for one. An early return below drops those
    // already made.
    Pipe input, output, errors;
    if (configuration.standardInput == Stream::pipe) {
        auto made = makePipe();
        if (!made) return std::unexpected(made.error());
        input = std::move(*made);
    }
    if (configuration.standardOutput == Stream::pipe) {
        auto made = makePipe();
        if (!made) return std::unexpected(made.error());
        output = std::move(*made);
    }
    if (configuration.standardError == Stream::pipe) {
        auto made = makePipe();
        if (!made) return std::unexpected(made.error());
        errors = std::move(*made);
    }

    auto pid = spawnChild(configuration, input.read, output.write, errors.write);
    if (!pid) return std::unexpected(pid.error());

    // Only the child may hold its ends, or the streams would never end.
    input.read.reset();
    output.write.reset();
    errors.write.reset();

    Termination termination;
    auto failure = exchange(executable, input.write, configuration.input, output.read, termination.output, errors.read,
                            termination.errors);
    // Waits even when the exchange failed, so that the child is reaped and does not stay behind as
    // a zombie.
    auto ended = wait(*pid);
    if (!ended)
        return std::unexpected(
            makePOSIXError(static_cast<int>(ended.error()->code()), "Could not wait for " + executable));
    // A failed exchange fails the whole run: the exit status and whatever was collected are
    // dropped.
    if (failure) return std::unexpected(*failure);
    // wait fills in only the reason and the status, so the collected bytes are added here.
    ended->output = std::move(termination.output);
    ended->errors = std::move(termination.errors);
    return ended;
}

// Returns as soon as the child is started. The caller then owns the process id and has to wait for
// it once, or the ended child stays a zombie.
Expected<pid_t> Process::start(const Configuration& configuration) {
    if (auto invalid = validate(configuration)) return std::unexpected(*invalid);
    // Nobody would feed or drain the pipes after the return.
    if (configuration.standardInput == Stream::pipe || configuration.standardOutput == Stream::pipe ||
        configuration.standardError == Stream::pipe)
        return std::unexpected(invalidConfiguration(configuration.executablePath, "piped streams need run()"));
    // Stands in for all three pipe ends; addStream looks at them only for piped streams.
    Descriptor none;
    return spawnChild(configuration, none, none, none);
}

Expected<Process::Termination> Process::wait(pid_t pid) {
    int waitStatus = 0;
    // Blocks until the child ends, starting over when a signal handler interrupts it. An id that
    // is not an unreaped child of this process gives an error.
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) return std::unexpected(makePOSIXError("Could not wait for process " + std::to_string(pid)));
    }
    Termination termination;
    // Without options waitpid reports only ended children, so one not killed by a signal has
    // exited. A child calling exit(3) gives exit and 3; one killed by signal 9 gives
    // uncaughtSignal and 9.
    if (WIFSIGNALED(waitStatus)) {
        termination.reason = TerminationReason::uncaughtSignal;
        termination.status = WTERMSIG(waitStatus);
    } else {
        termination.reason = TerminationReason::exit;
        termination.status = WEXITSTATUS(waitStatus);
    }
    return termination;
}

// The completion is called on the new thread or, when that thread cannot be started, on the
// caller's thread before this returns. A caller must therefore not hold a lock that the completion
// takes.
void Process::runAsync(Configuration configuration, std::move_only_function<void(Expected<Termination>)> completion) {
    // The completion moves into the thread only once the thread exists, so a
    // failed start can still call it here.
    auto shared = std::make_shared<std::pair<Configuration, std::move_only_function<void(Expected<Termination>)>>>(
        std::move(configuration), std::move(completion));
    try {
        // The lambda's share keeps the configuration and the completion alive after this method
        // returns, as nothing joins the detached thread.
        std::thread([shared] { shared->second(run(shared->first)); }).detach();
    } catch (const std::system_error& error) {
        shared->second(std::unexpected(
            makePOSIXError(error.code().value(), "Could not start a thread for " + shared->first.executablePath)));
    }
}

} // namespace kolvane
