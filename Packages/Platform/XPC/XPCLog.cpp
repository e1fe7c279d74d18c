/*
 * Passes each log line to the handler that has been set, or to the default log when there is none.
 * The handler sits in one process-wide state behind a mutex, and fatal bypasses it altogether.
 */
#include "Platform/XPC/XPCLog.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kolvane {
namespace {

struct HandlerState {
    std::mutex mutex;
    // Guarded by `mutex`; empty means the default.
    std::shared_ptr<const XPCLog::Handler> handler;
};

// Never destroyed (nor the default log): reading and reply threads may still log
// while exit() destroys statics.
HandlerState& handlerState() {
    static dispatch_detail::NoDestructor<HandlerState> state;
    return *state;
}

void writeDefault(OSLogType type, std::string_view message) {
    static dispatch_detail::NoDestructor<const OSLog> log("kolvane.xpc", "connection");
    log->write(type, message);
    // A string_view need not end in a null byte, so its length goes along as the precision.
    if (type == OSLogType::error || type == OSLogType::fault)
        std::fprintf(stderr, "[XPC %s] %.*s\n", description(type), static_cast<int>(message.size()), message.data());
}

} // namespace

void XPCLog::setHandler(Handler handler) {
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handlerState().mutex);
    handlerState().handler = std::move(shared);
}

void XPCLog::write(OSLogType type, std::string_view message) {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(handlerState().mutex);
        // Copied out so that the call runs without the mutex: a handler may log or set another
        // handler without deadlock, and one that is replaced lives on until its running calls
        // return.
        handler = handlerState().handler;
    }
    if (handler)
        (*handler)(type, message);
    else
        writeDefault(type, message);
}

void XPCLog::fatal(std::string_view message) {
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

} // namespace kolvane
