#pragma once
#include "Platform/XPC/XPCInterface.hpp"

#include <string_view>

namespace kolvane {

// The service's side of the connection: what the command host service exports
// and the launcher sends. Ping and terminate answer one text; the others answer
// (result, error), at most one of them present.
struct XPCExtensionAPIProtocol {
    static constexpr std::string_view kPing = "pingWithReply:";
    static constexpr std::string_view kTerminate = "terminateWithReply:";
    // packageData: the package's JSON text as a byte string.
    static constexpr std::string_view kLoadCommand = "loadCommandWithPackageData:completion:";
    // commandId, namespace, method, id, and the optional type, data, mode and error.
    static constexpr std::string_view kCallback =
        "callbackWithCommandId:namespace:method:id:type:data:mode:error:completion:";
    // id: the raw form of the launch command's identity.
    static constexpr std::string_view kUnloadCommand = "unloadCommandWithId:completion:";

    static const XPCInterface& interface();
};

} // namespace kolvane
