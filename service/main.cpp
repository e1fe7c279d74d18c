// The command host service. The launcher starts it with one end of a socket
// pair as descriptor 3; it reads no arguments, and of its environment only HOME
// and the XDG variables (its folders) and the launcher's log level
// (CommandHostSettings::kLogLevelVariable). Its log is its standard output,
// which the launcher sends to its own standard error. It ends with
// status 0 when the connection closes (whatever its commands are doing) or on
// terminateWithReply:, and with status 1 when its resident memory reaches the
// limit of its settings (CommandHostSettings), which the launcher sees as a lost service.
#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "KolvaneCommands/XPC/MemoryCeiling.hpp"
#include "KolvaneCommands/XPC/XPCCommandAPIHost.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCLog.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <string>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace {

// Written once before the listener is resumed; they live as long as the process.
std::shared_ptr<kolvane::XPCListener> serviceListener;
std::shared_ptr<kolvane::XPCCommandAPIHost> serviceDelegate;
std::shared_ptr<kolvane::MemoryCeiling> memoryCeiling;

constexpr std::chrono::milliseconds kMemoryCheckInterval{100};

std::uint64_t mebibytes(std::uint64_t bytes) {
    return bytes >> 20;
}

} // namespace

int main() {
    using namespace kolvane;
    // The engine's once-per-process set-up (1 to 1.5 ms) runs beside the settings'
    // read and the rest of the start; the first machine would begin with it otherwise.
    DispatchQueue::global(QoS::userInteractive).async([] { JSContext::setUpEngine(); });
    // Lines below the launcher's level would only be dropped there: they are not written.
    if (auto level = CommandHostSettings::logLevel(std::getenv(CommandHostSettings::kLogLevelVariable.data()));
        level && Logger::rawValue(*level) > Logger::rawValue(LoggingSwitches::minimumLevel()))
        LoggingSwitches::overrideMinimumLevel(*level);
    // An interrupt typed at the launcher's terminal reaches the whole process
    // group; the launcher decides how its run ends and then ends this service.
    std::signal(SIGINT, SIG_IGN);
    // After each load, the next command's machine is made ahead, with the API script evaluated.
    JSEngines::setKeepsSpareEngines(true);
    Reporting::setHandler(&XPCCommandAPIHost::reportToLog);
    // The connection layer's own lines (protocol errors among them) go to the same log.
    XPCLog::setHandler([](OSLogType type, std::string_view message) {
        const std::string text = "XPC: " + std::string(message);
        switch (type) {
        case OSLogType::error:
        case OSLogType::fault:
            logger().error(text);
            break;
        case OSLogType::debug:
            logger().debug(text);
            break;
        default:
            logger().info(text);
            break;
        }
    });

    const auto settings = CommandHostSettings::read(*UserDefaults::standard());
    JSEngine::setScriptTimeLimit(settings.scriptTimeLimit);
    // The first command's machine is made while the connection comes up.
    JSEngines::prepareSpareEngine();
    memoryCeiling = MemoryCeiling::start(
        settings.memoryLimitBytes, kMemoryCheckInterval, [limit = settings.memoryLimitBytes](std::uint64_t resident) {
            logger().error(fmt::format("The service holds {} MiB of memory, its limit is {} MiB: ending it",
                                       mebibytes(resident), mebibytes(limit)));
            std::fflush(nullptr);
            // A command's work may still run on other threads: no static destructors under its feet.
            std::_Exit(EXIT_FAILURE);
        });

    serviceListener = XPCListener::service();
    serviceDelegate = std::make_shared<XPCCommandAPIHost>();
    serviceListener->setDelegate(serviceDelegate);
    // Adopts descriptor 3 and runs the main queue for ever.
    serviceListener->resume();
    return 0;
}
