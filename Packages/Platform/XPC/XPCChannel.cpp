/*
 * Ends a channel's stream both ways while its descriptor stays open.
 */
#include "Platform/XPC/XPCChannel.hpp"

#include <sys/socket.h>

namespace kolvane {

void XPCChannel::shutdown() const {
    ::shutdown(socket_.get(), SHUT_RDWR);
}

} // namespace kolvane
