/*
 * Describes, in one table, the messages the service answers: selector, argument names and kind of
 * reply. The names follow the order of the selector's parts and leave out the reply block, which
 * the reply kind covers.
 */
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"

#include <string>

namespace kolvane {

const XPCInterface& XPCExtensionAPIProtocol::interface() {
    // Built on the first call, with thread-safe initialisation, and shared by reference
    // afterwards.
    static const XPCInterface interface(
        "XPCExtensionAPIProtocol", {
                                       {std::string(kPing), {}, XPCReplyKind::text},
                                       {std::string(kTerminate), {}, XPCReplyKind::text},
                                       {std::string(kLoadCommand), {"packageData"}, XPCReplyKind::resultAndError},
                                       {std::string(kCallback),
                                        {"commandId", "namespace", "method", "id", "type", "data", "mode", "error"},
                                        XPCReplyKind::resultAndError},
                                       {std::string(kUnloadCommand), {"id"}, XPCReplyKind::resultAndError},
                                   });
    return interface;
}

} // namespace kolvane
