#pragma once
#include "Platform/Foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolvane {

// Runs a child process from an argument vector, never through a shell. The
// child gets descriptors 0, 1 and 2 and those the configuration maps; everything
// else the parent holds stays behind, whatever its close-on-exec flag.
class Process {
  public:
    // Where one standard stream of the child goes.
    enum class Stream {
        // /dev/null.
        nullDevice,
        // The parent's own stream.
        inherit,
        // A pipe to the parent: standard input is fed from `input`, standard
        // output and standard error are collected.
        pipe,
    };

    // A descriptor of the parent that the child gets under another number.
    struct DescriptorMapping {
        int parent;
        int child;
    };

    struct Configuration {
        // Started as it is: no search of PATH.
        std::string executablePath;
        // The arguments after the program name; the child's argv[0] is the executable path.
        std::vector<std::string> arguments;
        // The child's whole environment; absent inherits the parent's.
        std::optional<std::map<std::string, std::string>> environment;
        // Variables set over that environment (the given one, else the parent's).
        std::map<std::string, std::string> environmentOverrides;
        // Absent keeps the parent's current folder.
        std::optional<std::filesystem::path> currentDirectory;
        Stream standardInput = Stream::nullDevice;
        Stream standardOutput = Stream::pipe;
        Stream standardError = Stream::pipe;
        // Bytes written to the child's standard input when it is a pipe; the pipe
        // is closed after them. A child that stops reading early drops the rest.
        std::string input;
        // Set up after the standard streams, so a mapping onto 0, 1 or 2 replaces
        // that stream; each parent descriptor is the one the parent holds at the call
        // (mapping 2 to 1 sends the child's output to the parent's standard error).
        std::vector<DescriptorMapping> descriptors;
        // Starts the child in a session of its own, without a controlling
        // terminal: it can then never read from the user's terminal, nor wait on it.
        bool newSession = false;
    };

    enum class TerminationReason { exit, uncaughtSignal };

    struct Termination {
        TerminationReason reason = TerminationReason::exit;
        // The exit status, or the number of the signal that killed the child.
        int status = 0;
        // The collected bytes of a piped stream (empty otherwise).
        std::string output;
        std::string errors;

        // Exited by itself with status 0; a child killed by a signal never succeeded.
        bool succeeded() const { return reason == TerminationReason::exit && status == 0; }
        // "exit status 3" or "signal 9 (Killed)".
        std::string statusDescription() const;
    };

    // Starts the child, feeds its input, collects its piped streams until both
    // end, then reaps it. Blocks the calling thread until the child has exited
    // and its streams are drained. Fails only when the child cannot be started
    // (or waiting for it fails); a child's failure is in its Termination.
    static Expected<Termination> run(const Configuration& configuration);

    // Starts the child and returns its process identifier at once; the caller
    // reaps it with `wait`. Piped streams are not offered here (nothing would
    // drain them): a configuration with one fails.
    static Expected<pid_t> start(const Configuration& configuration);
    // Blocks until the child has exited and reaps it.
    static Expected<Termination> wait(pid_t pid);

    // The same on a thread of its own; the completion runs there, exactly once.
    static void runAsync(Configuration configuration, std::move_only_function<void(Expected<Termination>)> completion);
};

} // namespace kolvane
