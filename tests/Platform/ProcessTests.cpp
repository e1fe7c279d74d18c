/*
 * Starts real programs and checks what they receive, what is collected from them and how their end
 * is reported. Most tests build a configuration, run it to the end and compare the collected
 * output; others start a child and reap it by hand, or get the result through a callback. The
 * programs are chosen to reveal their own state: env prints the environment, ls and readlink show
 * open descriptors, and perl or sh produce chosen statuses and signals. They read /proc, so the
 * tests need Linux.
 */
#include "Platform/Foundation/Process.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kolvane {
namespace {

// Sets only program and arguments and leaves the rest at the defaults, under which run collects
// output and errors through pipes.
Process::Configuration command(std::string executable, std::vector<std::string> arguments = {}) {
    Process::Configuration configuration;
    configuration.executablePath = std::move(executable);
    configuration.arguments = std::move(arguments);
    return configuration;
}

// For runs that are expected to start. A failure to start is recorded with its reason and an empty
// result is returned, so the calling test goes on; the program's own exit status is left for the
// caller to check.
Process::Termination mustRun(const Process::Configuration& configuration) {
    auto termination = Process::run(configuration);
    if (!termination) {
        ADD_FAILURE() << "could not run " << configuration.executablePath << ": "
                      << termination.error()->localizedDescription();
        return {};
    }
    return std::move(*termination);
}

// Makes a set, so comparisons do not depend on the order in which a program lists things. Repeated
// lines collapse into one.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.insert(line);
    return result;
}

TEST(Process, PassesArgumentsUnchangedWithoutAShell) {
    // echo joins its arguments with single spaces, so the double space survives only if it stayed
    // inside one argument. A shell would also have expanded $HOME and * and run ls.
    auto termination = mustRun(command("/bin/echo", {"two  spaces", "a \"quoted\" 'word'", "$HOME", "*", "; ls"}));
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output, "two  spaces a \"quoted\" 'word' $HOME * ; ls\n");
    EXPECT_EQ(termination.errors, "");
}

TEST(Process, ReportsExitStatusesAndSignalDeaths) {
    struct Case {
        std::string executable;
        std::vector<std::string> arguments;
        Process::TerminationReason reason;
        int status;
        std::string description;
    };
    // In the last two rows the shell sends the signal to itself through $$, so it dies from it
    // rather than exiting with a status.
    const Case cases[] = {
        {"/bin/true", {}, Process::TerminationReason::exit, 0, "exit status 0"},
        {"/bin/false", {}, Process::TerminationReason::exit, 1, "exit status 1"},
        {"/usr/bin/perl", {"-e", "exit 42"}, Process::TerminationReason::exit, 42, "exit status 42"},
        {"/bin/sh", {"-c", "kill -9 $$"}, Process::TerminationReason::uncaughtSignal, 9, "signal 9 (Killed)"},
        {"/bin/sh", {"-c", "kill -15 $$"}, Process::TerminationReason::uncaughtSignal, 15, "signal 15 (Terminated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto termination = mustRun(command(c.executable, c.arguments));
        EXPECT_EQ(termination.reason, c.reason);
        EXPECT_EQ(termination.status, c.status);
        // Success needs both a normal exit and status 0; a signal number alone says nothing about
        // success.
        EXPECT_EQ(termination.succeeded(), c.reason == Process::TerminationReason::exit && c.status == 0);
        EXPECT_EQ(termination.statusDescription(), c.description);
    }
}

TEST(Process, FeedsInputWhileCollectingOutput) {
    // Far more than a pipe holds in both directions: feeding all input before
    // reading any output would block both processes for good.
    std::string input;
    // Numbered lines make lost, repeated or reordered blocks visible; 8 MiB is far above the usual
    // 64 KiB of a Linux pipe.
    for (int i = 0; input.size() < 8 * 1024 * 1024; ++i)
        input += "line " + std::to_string(i) + "\n";
    auto configuration = command("/bin/cat");
    configuration.standardInput = Process::Stream::pipe;
    configuration.input = input;
    auto termination = mustRun(configuration);
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output.size(), input.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(termination.output == input);
}

TEST(Process, DrainsLargeOutputOnBothStreams) {
    // Standard error fills first, then standard output: a reader that waits for
    // the end of either stream before reading the other would hang.
    auto configuration =
        command("/usr/bin/perl", {"-e", "$| = 1; print STDERR 'e' x (4 << 20); print 'o' x (4 << 20);"
                                        " for (1..1000) { print STDERR 'E' x 1000; print 'O' x 1000 }"});
    // Each stream carries 4 MiB in one piece and then 1000 blocks of 1000 bytes, which alternate
    // with the other stream: 5,194,304 bytes on each.
    auto termination = mustRun(configuration);
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output, std::string(4 << 20, 'o') + std::string(1000 * 1000, 'O'));
    EXPECT_EQ(termination.errors, std::string(4 << 20, 'e') + std::string(1000 * 1000, 'E'));
}

TEST(Process, ChildThatStopsReadingEndsTheInputWithoutHarm) {
    // head exits after one byte; writing the rest raises SIGPIPE, which must
    // neither end this process nor count as a failure.
    auto configuration = command("/usr/bin/head", {"-c", "1"});
    configuration.standardInput = Process::Stream::pipe;
    // Too much for the pipe to take in, so the parent is still writing when head exits.
    configuration.input = std::string(16 * 1024 * 1024, 'x');
    auto termination = mustRun(configuration);
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output, "x");

    sigset_t pending;
    sigpending(&pending);
    // If SIGPIPE was blocked during the write, it would stay pending and strike once unblocked, so
    // none may be left over.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, StandardInputIsTheNullDeviceUnlessInputIsGiven) {
    // /proc/self is readlink's own process, so this prints what the child has as its standard
    // input.
    auto termination = mustRun(command("/bin/readlink", {"/proc/self/fd/0"}));
    EXPECT_EQ(termination.output, "/dev/null\n");

    // cat would wait forever on an inherited terminal or pipe.
    termination = mustRun(command("/bin/cat"));
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output, "");

    auto withEmptyInput = command("/bin/cat");
    // A pipe with no input must still be closed on the writing side, or cat would never see the
    // end of its input.
    withEmptyInput.standardInput = Process::Stream::pipe;
    termination = mustRun(withEmptyInput);
    EXPECT_TRUE(termination.succeeded());
    EXPECT_EQ(termination.output, "");
}

TEST(Process, NullDeviceStreamsCollectNothing) {
    auto configuration = command("/usr/bin/perl", {"-e", "print 'out'; print STDERR 'err'; exit 3"});
    configuration.standardOutput = Process::Stream::nullDevice;
    configuration.standardError = Process::Stream::nullDevice;
    auto termination = mustRun(configuration);
    EXPECT_EQ(termination.status, 3);
    EXPECT_EQ(termination.output, "");
    EXPECT_EQ(termination.errors, "");

    // The second run shows that standard output is open on the null device and not just closed;
    // the answer comes back through standard error, which is piped again.
    configuration.arguments = {"-e", "print STDERR readlink('/proc/self/fd/1')"};
    configuration.standardError = Process::Stream::pipe;
    termination = mustRun(configuration);
    EXPECT_EQ(termination.errors, "/dev/null");
}

TEST(Process, ChildGetsOnlyTheStandardDescriptors) {
    // Opened without close-on-exec, as a careless library might.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    int leakyPipe[2];
    // Two more descriptors that a child would inherit through exec unless they are closed for it.
    ASSERT_EQ(::pipe(leakyPipe), 0);

    auto configuration = command("/bin/ls", {"-1", "/proc/self/fd"});
    // Adds an input pipe, so the parent's own pipe ends would show up in the listing as well if
    // they leaked.
    configuration.standardInput = Process::Stream::pipe;
    configuration.input = "unread";
    auto termination = mustRun(configuration);
    ::close(leaky);
    ::close(leakyPipe[0]);
    ::close(leakyPipe[1]);

    EXPECT_TRUE(termination.succeeded());
    // 3 is the folder that ls itself opens to list it.
    EXPECT_EQ(lines(termination.output), (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(Process, MappedDescriptorsReachTheChildUnderTheirNewNumbers) {
    int fds[2];
    // The originals close on exec, so the child has the pipe only if the mapping gives it a copy
    // that stays open.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The parent's descriptor 2 goes nowhere near the child's 2: only the mapping counts.
    auto configuration = command("/bin/ls", {"-1", "/proc/self/fd"});
    // Each pair is the parent's descriptor followed by the number it gets in the child.
    configuration.descriptors = {{fds[1], 5}};
    auto termination = mustRun(configuration);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(termination.succeeded());
    // 3 is the folder that ls opens; 4 stays closed below the mapped 5.
    EXPECT_EQ(lines(termination.output), (std::set<std::string>{"0", "1", "2", "3", "5"}));
}

// Unlike run, start returns while the child may still be running and hands over only its process
// id. Reading the output and reaping the child are then up to the caller, as done here step by
// step.
TEST(Process, StartsAChildThatTheCallerReaps) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto configuration = command("/bin/echo", {"mapped output"});
    // start accepts no piped streams, so both outputs are set to something else; the mapping below
    // then takes over standard output.
    configuration.standardOutput = Process::Stream::nullDevice;
    configuration.standardError = Process::Stream::inherit;
    // A mapping onto a standard stream replaces it.
    configuration.descriptors = {{fds[1], STDOUT_FILENO}};
    auto pid = Process::start(configuration);
    ::close(fds[1]);
    ASSERT_TRUE(pid) << pid.error()->localizedDescription();

    std::string output;
    char buffer[256];
    // read returns 0 only when every write end is closed. The parent closed its own copy right
    // after the start, since this loop would otherwise never end.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    EXPECT_EQ(output, "mapped output\n");

    // Collects the exit status and frees the process entry, after which the id no longer belongs
    // to this child.
    auto termination = Process::wait(*pid);
    ASSERT_TRUE(termination);
    EXPECT_TRUE(termination->succeeded());
    EXPECT_FALSE(Process::wait(*pid)) << "a reaped child cannot be waited for again";
}

TEST(Process, StartRefusesWhatItCannotDo) {
    struct Case {
        std::string name;
        Process::Configuration configuration;
        int code;
    };
    // Keeps the default piped streams, which start refuses because nobody would be there to serve
    // them.
    auto piped = command("/bin/true");
    auto missing = command("/nonexistent/tool");
    // Without pipes the configuration itself is valid, so the error comes from the missing
    // program: ENOENT and not EINVAL.
    missing.standardOutput = missing.standardError = Process::Stream::inherit;
    auto twice = command("/bin/true");
    twice.standardOutput = twice.standardError = Process::Stream::inherit;
    // Two sources for target 3: one would silently replace the other, so the request is refused as
    // a whole.
    twice.descriptors = {{STDERR_FILENO, 3}, {STDOUT_FILENO, 3}};
    auto negative = twice;
    negative.descriptors = {{-1, 3}};
    const Case cases[] = {
        {"piped stream", piped, EINVAL},
        {"missing executable", missing, ENOENT},
        {"one target twice", twice, EINVAL},
        {"negative descriptor", negative, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pid = Process::start(c.configuration);
        ASSERT_FALSE(pid);
        EXPECT_EQ(pid.error()->code(), c.code);
    }
}

TEST(Process, PassesTheGivenEnvironmentOrInheritsItsOwn) {
    auto configuration = command("/usr/bin/env");
    // A given environment replaces the inherited one completely, so the output can be compared in
    // full, in the map's key order. The second value holds "=" itself, and only the first one
    // separates name from value.
    configuration.environment = std::map<std::string, std::string>{{"ONE", "1"}, {"SPACED", "a b=c"}};
    auto termination = mustRun(configuration);
    EXPECT_EQ(termination.output, "ONE=1\nSPACED=a b=c\n");

    // An empty map means no variables at all, whereas a reset optional, used further down, means
    // inheriting those of this process.
    configuration.environment = std::map<std::string, std::string>{};
    EXPECT_EQ(mustRun(configuration).output, "");

    ::setenv("KOLVANE_PROCESS_TEST", "inherited value", 1);
    configuration.environment.reset();
    termination = mustRun(configuration);
    ::unsetenv("KOLVANE_PROCESS_TEST");
    EXPECT_TRUE(lines(termination.output).contains("KOLVANE_PROCESS_TEST=inherited value"));
    // The inherited environment is the one the test program runs with, including its own HOME.
    EXPECT_TRUE(lines(termination.output).contains("HOME=" + test::testHome().string()));
}

TEST(Process, OverridesAreSetOverTheGivenOrTheInheritedEnvironment) {
    auto configuration = command("/usr/bin/env");
    configuration.environmentOverrides = {{"ONE", "overridden"}, {"TWO", "2"}};
    configuration.environment = std::map<std::string, std::string>{{"ONE", "1"}, {"KEPT", "k"}};
    // ONE is in both maps and takes the override, KEPT comes from the given map alone and TWO from
    // the overrides alone.
    EXPECT_EQ(mustRun(configuration).output, "KEPT=k\nONE=overridden\nTWO=2\n");

    ::setenv("KOLVANE_PROCESS_TEST", "inherited value", 1);
    ::setenv("ONE", "inherited one", 1);
    configuration.environment.reset();
    const auto termination = mustRun(configuration);
    ::unsetenv("KOLVANE_PROCESS_TEST");
    ::unsetenv("ONE");
    const auto seen = lines(termination.output);
    EXPECT_TRUE(seen.contains("KOLVANE_PROCESS_TEST=inherited value"));
    EXPECT_TRUE(seen.contains("ONE=overridden"));
    // Appending the override without removing the old entry would leave ONE in the list twice, and
    // env would print both lines.
    EXPECT_FALSE(seen.contains("ONE=inherited one"));
    EXPECT_TRUE(seen.contains("TWO=2"));
}

TEST(Process, RunsInTheGivenFolder) {
    test::TemporaryDirectory folder;
    // With -P pwd prints the path with symbolic links resolved, so the expected path is made
    // canonical too.
    auto configuration = command("/bin/pwd", {"-P"});
    configuration.currentDirectory = folder.path();
    EXPECT_EQ(mustRun(configuration).output, std::filesystem::canonical(folder.path()).string() + "\n");

    configuration.currentDirectory = folder.path() / "missing";
    auto failed = Process::run(configuration);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()->code(), ENOENT);
    // A missing folder and a missing program both give ENOENT, so the message adds the folder to
    // tell them apart.
    EXPECT_EQ(failed.error()->localizedDescription(),
              "Could not start /bin/pwd in " + (folder.path() / "missing").string() + ": No such file or directory");
}

TEST(Process, ReportsWhatCannotBeStarted) {
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "plain.txt", "not a program");
    const std::string plain = (folder.path() / "plain.txt").string();

    struct Case {
        Process::Configuration configuration;
        int code;
        std::string message;
    };
    // A bare "echo" is not looked up in PATH, and the text file fails because it is not
    // executable. The explicit length 3 keeps the NUL inside the argument; exec takes C strings
    // and would pass on just "a", so the run is refused before that.
    const Case cases[] = {
        {command("/nonexistent/tool"), ENOENT, "Could not start /nonexistent/tool: No such file or directory"},
        {command(plain), EACCES, "Could not start " + plain + ": Permission denied"},
        {command("echo"), ENOENT, "Could not start echo: No such file or directory"},
        {command("/bin/echo", {std::string("a\0b", 3)}), EINVAL,
         "Could not start /bin/echo: an argument holds a NUL character: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = Process::run(c.configuration);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error()->code(), c.code);
        EXPECT_EQ(result.error()->localizedDescription(), c.message);
    }
}

TEST(Process, ChildStartsWithDefaultSignalHandling) {
    // What this thread blocks or ignores must not shield the child.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Blocked signals and ignored ones both survive exec, so a child gets them from its parent
    // unless they are reset before the program starts.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    auto previousPipe = std::signal(SIGPIPE, SIG_IGN);

    // With SIGTERM still blocked, the shell would outlive its own kill and exit normally.
    auto blocked = mustRun(command("/bin/sh", {"-c", "kill -15 $$"}));
    // Perl reports IGNORE here if it was started with SIGPIPE ignored; an unset entry prints
    // DEFAULT.
    auto ignored = mustRun(command("/usr/bin/perl", {"-e", "print $SIG{PIPE} // 'DEFAULT'"}));

    // Both settings are put back before the checks, so later tests in this process are not
    // affected.
    std::signal(SIGPIPE, previousPipe);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(blocked.reason, Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(blocked.status, SIGTERM);
    EXPECT_NE(ignored.output, "IGNORE");
}

TEST(Process, RunsAsynchronouslyAndCompletesOnce) {
    std::promise<Expected<Process::Termination>> finished;
    auto future = finished.get_future();
    Process::runAsync(command("/bin/echo", {"later"}), [&finished](Expected<Process::Termination> termination) {
        // A promise takes one value and throws on the second, so a repeated completion would not
        // go unnoticed.
        finished.set_value(std::move(termination));
    });
    // The time limit turns a lost completion into a failure instead of a test run that hangs.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto termination = future.get();
    ASSERT_TRUE(termination);
    EXPECT_EQ(termination->output, "later\n");

    // A program that cannot be started reports through the same callback, so callers have one
    // place to handle both outcomes.
    std::promise<Expected<Process::Termination>> failed;
    auto failedFuture = failed.get_future();
    Process::runAsync(command("/nonexistent/tool"), [&failed](Expected<Process::Termination> termination) {
        failed.set_value(std::move(termination));
    });
    ASSERT_EQ(failedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = failedFuture.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error()->code(), ENOENT);
}

} // namespace
} // namespace kolvane
