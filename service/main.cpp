// The command host service. The launcher starts it with one end of a socket
// pair as descriptor 3; it reads no arguments and no environment of its own
// (its folders come from HOME and the XDG variables). Its log is its standard
// output, which the launcher sends to its own standard error. It ends with
// status 0 when the connection closes or on terminateWithReply:.
#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/XPC/XPCCommandAPIHost.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCLog.hpp"

#include <memory>
#include <string>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace {

// Written once before the listener is resumed; they live as long as the process.
std::shared_ptr<kolvane::XPCListener> serviceListener;
std::shared_ptr<kolvane::XPCCommandAPIHost> serviceDelegate;

} // namespace

int main() {
    using namespace kolvane;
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

    serviceListener = XPCListener::service();
    serviceDelegate = std::make_shared<XPCCommandAPIHost>();
    serviceListener->setDelegate(serviceDelegate);
    // Adopts descriptor 3 and runs the main queue for ever.
    serviceListener->resume();
    return 0;
}
