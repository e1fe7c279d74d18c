#pragma once
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/XPC/XPCListenerDelegate.hpp"

#include <memory>

namespace kolvane {

// The delegate of the service's listener. It accepts every connection of the
// launcher: a fresh XPCCommandAPI is exported on it, the launcher's exported
// object becomes that object's proxy (greeted with "ping", the first message
// the launcher receives), and the connection is resumed. It sets no handlers of
// its own on the connection and checks no peer: the connection is a socket pair
// that only the launcher holds.
class XPCCommandAPIHost final : public XPCListenerDelegate {
  public:
    // Logs the debug line "Init".
    XPCCommandAPIHost();
    // Logs the debug line "Deinit".
    ~XPCCommandAPIHost() override;

    bool shouldAcceptNewConnection(XPCListener& listener, const std::shared_ptr<XPCConnection>& connection) override;

    // The error handler of the launcher's proxy: a message that could not be
    // delivered, or whose reply can no longer come. Logs "Remote proxy error".
    static void handleRemoteProxyError(const ErrorPtr& error);

    // The service's sink for failures that no caller receives: errors go to the
    // log at error level, infos at info level.
    static void reportToLog(const Reporting::Kind& report);
};

} // namespace kolvane
