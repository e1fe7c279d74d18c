// kolvane: a launcher without a window. `kolvane run <extension folder>` loads
// one command of a development extension (or of an installed one) through the
// command host service and prints everything a launcher window would show; the
// other commands install, list, configure and remove extensions in the
// launcher's catalogue (launcher/README.md).
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCLog.hpp"
#include "launcher/CatalogueProgram.hpp"
#include "launcher/CommandLine.hpp"
#include "launcher/DevelopmentPackage.hpp"
#include "launcher/InMemoryExtensionsStorage.hpp"
#include "launcher/InputLineReader.hpp"
#include "launcher/InstalledPackage.hpp"
#include "launcher/LauncherRun.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace {

using namespace kolvane;
using namespace kolvane::launcher;

constexpr std::string_view kHelp = R"(
run: runs one command of the extension in the folder, or of an installed
extension, and shows what it does.

  --command <name>     the command to run (default: the manifest's first)
  --json               one JSON object per line on standard output
  --timeout <seconds>  stop after this long with status 124 (default: 30)
  --pref name=value    a preference value for this run (repeatable)

Standard input, when it is not a terminal, gives one JSON event per line.
Exit status: 0, 1 when the load failed or an exception was reported, 2 on
bad usage, 124 at the timeout.

install, list, uninstall, templates, new and prefs work on the catalogue of
installed extensions; prefs reads a password given as name=- from standard
input. Exit status: 0, 1 when the catalogue refused, 2 on bad usage.
)";

int usageError(const std::string& message) {
    std::fprintf(stderr, "kolvane: %s\n%s\n%s\n", message.c_str(), std::string(CommandLine::kUsage).c_str(),
                 std::string(CatalogueCommand::kUsage).c_str());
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

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    endServicesWithTheLauncher();
    auto parsed = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return usageError(parsed.error());
    if (std::holds_alternative<CommandLine::Help>(*parsed)) {
        std::printf("%s\n%s\n%s", std::string(CommandLine::kUsage).c_str(),
                    std::string(CatalogueCommand::kUsage).c_str(), std::string(kHelp).c_str());
        return 0;
    }
    if (const auto* catalogue = std::get_if<CatalogueCommand>(&*parsed)) {
        const int status = CatalogueProgram::run(*catalogue, takeStandardOutput());
        std::fflush(stdout);
        std::fflush(stderr);
        // The registry's queue and the loader's threads may still be parked:
        // end without running static destructors under them.
        std::_Exit(status);
    }
    const auto& options = std::get<RunOptions>(*parsed);

    InMemoryExtensionsStorage storage;
    auto package = InstalledPackage::isCatalogueTarget(options.folder) ? InstalledPackage::make(options)
                                                                       : DevelopmentPackage::make(options, storage);
    if (!package) return usageError(package.error());

    const int lines = takeStandardOutput();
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
    auto run = LauncherRun::make(std::move(configuration), output);

    DispatchQueue::main().async([run] { run->start(XPCCommandAPIClient::factory()); });
    readInput(run);
    // The run ends itself at its timeout; the limit here only guards against a hang.
    drainMainQueueUntil([&] { return run->isOver(); }, timeout + std::chrono::seconds(30));

    KolvaneAPI::shared()->disconnect();
    run->waitUntilClipboardPublished();
    std::fflush(stdout);
    std::fflush(stderr);
    // The disconnection closed the service's connection, which ends it; a service
    // that is slow to see it ends here all the same.
    XPCConnection::terminateRunningServices();
    // Other threads (the input reader, connection queues) are still running:
    // end without running static destructors under them.
    std::_Exit(run->isOver() ? run->exitStatus() : LauncherRun::kTimeoutStatus);
}
