#pragma once

namespace kolvane {

// Whether any network interface other than loopback is up with an address: the
// machine's "is there a network at all" question, asked when a host cannot be
// reached, to tell an offline machine from an unreachable server.
bool hasActiveNetworkInterface();

} // namespace kolvane
