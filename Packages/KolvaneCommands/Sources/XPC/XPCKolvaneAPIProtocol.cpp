/*
 * Builds, once and on first use, the description of the launcher's messages that the host sets as
 * each connection's remote interface. Argument names follow the selector's parts in order; the
 * completion is covered by the reply kind.
 */
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"

#include <string>

namespace kolvane {

const XPCInterface& XPCKolvaneAPIProtocol::interface() {
    static const XPCInterface interface(
        "XPCKolvaneAPIProtocol", {
                                     {std::string(kPing), {}, XPCReplyKind::none},
                                     {std::string(kDispatchMessage),
                                      {"commandId", "namespace", "method", "arguments", "callbackId", "callbackInfo"},
                                      XPCReplyKind::resultAndError},
                                     {std::string(kLogException), {"commandId", "exception"}, XPCReplyKind::none},
                                 });
    return interface;
}

} // namespace kolvane
