#pragma once
#include "Platform/XPC/XPCInterface.hpp"

#include <string_view>

namespace kolvane {

// The launcher's side of the connection to the command host service: what the
// launcher exports and the service sends. All three are one-way messages; only
// dispatchMessage has a reply, (result, error).
struct XPCKolvaneAPIProtocol {
    static constexpr std::string_view kPing = "ping";
    // commandId, namespace, method, arguments, callbackId, callbackInfo.
    static constexpr std::string_view kDispatchMessage =
        "dispatchMessageWithCommandId:namespace:method:arguments:callbackId:callbackInfo:completion:";
    // commandId, exception (the exception's dictionary form).
    static constexpr std::string_view kLogException = "logExceptionWithCommandId:exception:";

    static const XPCInterface& interface();
};

} // namespace kolvane
