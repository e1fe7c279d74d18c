/*
 * Gives each accepted connection its own command API and turns proxy errors and internal reports
 * into log lines. The launcher's interface, the exported object and the proxy are all in place
 * before resume() lets messages flow. That order matters because the API reads its proxy without a
 * lock once the connection runs.
 */
#include "KolvaneCommands/XPC/XPCCommandAPIHost.hpp"

#include "KolvaneCommands/XPC/XPCCommandAPI.hpp"
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/XPC/XPCConnection.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

XPCCommandAPIHost::XPCCommandAPIHost() {
    logger().debug("Init");
}

XPCCommandAPIHost::~XPCCommandAPIHost() {
    logger().debug("Deinit");
}

bool XPCCommandAPIHost::shouldAcceptNewConnection(XPCListener&, const std::shared_ptr<XPCConnection>& connection) {
    connection->setRemoteObjectInterface(XPCKolvaneAPIProtocol::interface());
    auto api = XPCCommandAPI::make();
    connection->setExportedObject(api, XPCCommandAPI::messageTable());
    // Its ping is held by the connection until resume(), so it is the launcher's first message.
    api->setXPCKolvaneAPI(connection->remoteObjectProxyWithErrorHandler(&XPCCommandAPIHost::handleRemoteProxyError));
    connection->resume();
    return true;
}

void XPCCommandAPIHost::handleRemoteProxyError(const ErrorPtr& error) {
    // A null error still leaves a line, just without details.
    if (error)
        logger().error("Remote proxy error", *error);
    else
        logger().error("Remote proxy error");
}

void XPCCommandAPIHost::reportToLog(const Reporting::Kind& report) {
    // A report that is neither an error nor an info is dropped silently.
    if (const auto* error = std::get_if<Reporting::ErrorReport>(&report))
        logger().error(error->error);
    else if (const auto* info = std::get_if<Reporting::InfoReport>(&report))
        logger().info(info->message);
}

} // namespace kolvane
