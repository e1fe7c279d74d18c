#include "Platform/Networking/NetworkInterfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace kolvane {

bool hasActiveNetworkInterface() {
    ifaddrs* list = nullptr;
    // When the interfaces cannot be read, nothing says the machine is offline.
    if (getifaddrs(&list) != 0) return true;
    bool found = false;
    for (auto* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
        const auto family = entry->ifa_addr->sa_family;
        found = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return found;
}

} // namespace kolvane
