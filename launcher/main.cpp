// kolvane: a launcher without a window. `kolvane run <extension folder>` loads
// one command of a development extension (or of an installed one) through the
// command host service and prints everything a launcher window would show; the
// other commands install, list, configure and remove extensions in the
// launcher's catalogue (launcher/README.md).
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCLog.hpp"
#include "launcher/CatalogueProgram.hpp"
#include "launcher/CommandHelp.hpp"
#include "launcher/CommandLine.hpp"
#include "launcher/DevelopmentPackage.hpp"
#include "launcher/InMemoryExtensionsStorage.hpp"
#include "launcher/InputLineReader.hpp"
#include "launcher/InstalledPackage.hpp"
#include "launcher/LauncherRun.hpp"
#include "launcher/ServiceLogFilter.hpp"
#include "launcher/TerminalText.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace {

using namespace kolvane;
using namespace kolvane::launcher;

// How long the services get to end after SIGTERM when the launcher ends, before they are killed.
constexpr std::chrono::milliseconds kServiceGrace{2000};

// A usage error: the message and the usage of the command it is about (of every
// command when it names none).
int usageError(const std::string& message, std::string_view command) {
    const auto* help = CommandHelp::named(command);
    std::string text = "kolvane: " + TerminalText::line(message) + "\n" +
                       (help ? help->usageText() : CommandHelp::globalUsage()) + "\n";
    if (help) text += "See 'kolvane " + std::string(command) + " --help' for what each option means.\n";
    std::fputs(text.c_str(), stderr);
    return CommandLine::kUsageStatus;
}

// An error of the run's target (its folder, manifest or preferences) found
// before it starts: no usage, it would hide the message.
int runRefused(const std::string& message) {
    std::fprintf(stderr, "kolvane: %s\nSee 'kolvane run --help'.\n", TerminalText::line(message).c_str());
    return CommandLine::kUsageStatus;
}

// Standard output carries only the launcher's own lines: the descriptor they go
// to is a copy of it, and descriptor 1 itself becomes standard error, where the
// launcher's log and the service's (which the service inherits) belong.
int takeStandardOutput() {
    const int lines = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return lines;
}

// Hands standard input to the run line by line, on a thread of its own.
void readInput(std::shared_ptr<LauncherRun> run) {
    if (::isatty(STDIN_FILENO)) {
        run->endInput();
        return;
    }
    std::thread([run] {
        InputLineReader lines([&run](std::string line) { run->receiveInput(std::move(line)); });
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            lines.append(std::string_view(buffer, static_cast<std::size_t>(count)));
        }
        lines.finish();
        run->endInput();
    }).detach();
}

// The service must not outlive the launcher: a signal that ends the launcher
// ends it first (one that no handler can catch closes its connection, which
// ends it too).
void endWithServices(int signal) {
    XPCConnection::terminateRunningServices();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void endServicesWithTheLauncher() {
    struct sigaction action {};
    action.sa_handler = &endWithServices;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// The write end of the pipe that carries SIGINT and SIGTERM from their handler
// to interruptRunOnSignals()'s thread.
int signalPipe = -1;

void noteSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (::write(signalPipe, &byte, 1) < 0) endWithServices(signal);
    errno = saved;
}

// SIGINT and SIGTERM end a run as it ends by itself: the run shows its exit line
// ("interrupted", 128 plus the signal's number) and main() ends the services.
// A main queue that does not get there within a few seconds, or a second such
// signal, ends the launcher and its services at once.
void interruptRunOnSignals(const std::shared_ptr<LauncherRun>& run) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    signalPipe = ends[1];
    std::thread([run, reader = ends[0]] {
        unsigned char signal = 0;
        while (::read(reader, &signal, 1) < 0 && errno == EINTR) {
        }
        run->interrupt(signal);
        constexpr int kGraceMilliseconds = 5000;
        pollfd again{reader, POLLIN, 0};
        while (::poll(&again, 1, kGraceMilliseconds) < 0 && errno == EINTR) {
        }
        XPCConnection::endRunningServices(kServiceGrace);
        std::_Exit(LauncherRun::interruptedStatus(signal));
    }).detach();
    struct sigaction action {};
    action.sa_handler = &noteSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

// Held by the thread that ends a catalogue command on a signal, from the signal
// on: the command's own end waits for it, so that an install that fails because
// it was interrupted never ends the process with its own status first.
std::mutex catalogueEnding;

// A catalogue command ended by SIGINT, SIGTERM or SIGHUP first removes what its
// installation was making (the unpack folder, the staged copy; the handler
// itself only wakes this thread, as little else is safe in a handler), then
// ends as the signal would have ended it.
void cleanUpOnSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    signalPipe = ends[1];
    std::thread([reader = ends[0]] {
        unsigned char signal = 0;
        while (::read(reader, &signal, 1) < 0 && errno == EINTR) {
        }
        catalogueEnding.lock();
        InterruptCleanup::removeAllForInterrupt();
        endWithServices(signal);
    }).detach();
    struct sigaction action {};
    action.sa_handler = &noteSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void endCatalogueCommand(int status) {
    const std::lock_guard ending(catalogueEnding);
    std::fflush(stdout);
    std::fflush(stderr);
    // The registry's queue and the loader's threads may still be parked:
    // end without running static destructors under them.
    std::_Exit(status);
}

bool verboseFromEnvironment() {
    const char* value = std::getenv("KOLVANE_VERBOSE");
    return value && *value && std::string_view(value) != "0";
}

// Text mode without --verbose: the launcher logs from warnings up (or from the
// level the defaults set, when higher).
void logOnlyWarningsAndErrors() {
    if (Logger::rawValue(LoggingSwitches::minimumLevel()) < Logger::rawValue(Logger::Level::warning))
        LoggingSwitches::overrideMinimumLevel(Logger::Level::warning);
}

// Text mode without --verbose: the service's log reaches standard error through
// a pipe that passes only its warnings and errors. The pipe is always drained,
// so the service never blocks on its log. Gives the descriptor for the
// services' standard output.
std::optional<int> filterServiceLog() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    std::thread([reader = ends[0]] {
        ServiceLogFilter filter;
        auto forward = [](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t count = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) return;
                done += static_cast<std::size_t>(count);
            }
        };
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t count = ::read(reader, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            forward(filter.append(std::string_view(buffer, static_cast<std::size_t>(count))));
        }
        forward(filter.finish());
    }).detach();
    return ends[1];
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    endServicesWithTheLauncher();
    auto parsed = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return usageError(parsed.error(), argc > 1 ? argv[1] : "");
    if (const auto* help = std::get_if<CommandLine::Help>(&*parsed)) {
        const auto* command = CommandHelp::named(help->command);
        std::fputs((command ? command->text() : CommandHelp::globalHelp()).c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<CommandLine::Version>(*parsed)) {
        std::printf("%s\n", CommandLine::versionText(*Bundle::main()).c_str());
        return 0;
    }
    if (const auto* catalogue = std::get_if<CatalogueCommand>(&*parsed)) {
        cleanUpOnSignals();
        if (!catalogue->verbose && !verboseFromEnvironment() && !catalogue->json) logOnlyWarningsAndErrors();
        endCatalogueCommand(CatalogueProgram::run(*catalogue, takeStandardOutput()));
    }
    const auto& options = std::get<RunOptions>(*parsed);
    const bool verbose = options.verbose || verboseFromEnvironment();
    const bool quiet = !verbose && !options.json;
    if (quiet) logOnlyWarningsAndErrors();

    InMemoryExtensionsStorage storage;
    const bool installed = InstalledPackage::isCatalogueTarget(options.folder);
    auto package = installed ? InstalledPackage::make(options) : DevelopmentPackage::make(options, storage);
    if (!package) return runRefused(package.error());
    // Not a usage error: a folder with sources is right but not built, which the
    // message says how to mend; without sources, only the script is missing.
    if (auto unbuilt = installed ? std::nullopt : package->unbuiltScript(options.folder)) {
        if (!package->hasSources()) return runRefused(*unbuilt);
        std::fprintf(stderr, "kolvane: %s\n", TerminalText::line(*unbuilt).c_str());
        return CommandLine::kUsageStatus;
    }

    const int lines = takeStandardOutput();
    XPCCommandAPIClient::Options clientOptions;
    if (quiet) {
        clientOptions.serviceOutput = filterServiceLog();
        clientOptions.serviceLogLevel = LoggingSwitches::minimumLevel();
    }
    XPCLog::setHandler([](OSLogType type, std::string_view message) {
        const std::string text = "XPC: " + std::string(message);
        if (type == OSLogType::error || type == OSLogType::fault)
            logger().error(text);
        else
            logger().debug(text);
    });

    const auto timeout = std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(options.timeout * 1000)));
    auto output = std::make_shared<Output>(options.json ? Output::Format::json : Output::Format::text,
                                           Output::descriptorSink(lines));
    LauncherRun::Configuration configuration{std::move(*package)};
    configuration.timeout = timeout;
    configuration.verbose = verbose;
    auto run = LauncherRun::make(std::move(configuration), output);
    interruptRunOnSignals(run);

    DispatchQueue::main().async([run, clientOptions] { run->start(XPCCommandAPIClient::factory(clientOptions)); });
    readInput(run);
    // The run ends itself at its timeout; the limit here only guards against a hang.
    drainMainQueueUntil([&] { return run->isOver(); }, timeout + std::chrono::seconds(30));

    KolvaneAPI::shared()->disconnect();
    run->waitUntilClipboardPublished();
    std::fflush(stdout);
    std::fflush(stderr);
    // The disconnection closed the service's connection, which ends it; a service
    // that is slow to see it ends here all the same, and one that does not (stopped, stuck) is killed.
    XPCConnection::endRunningServices(kServiceGrace);
    // Other threads (the input reader, connection queues) are still running:
    // end without running static destructors under them.
    std::_Exit(run->isOver() ? run->exitStatus() : LauncherRun::kTimeoutStatus);
}
