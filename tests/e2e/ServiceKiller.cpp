/*
 * Picks a child process of the launcher that it has not killed before, ends it with SIGKILL and
 * remembers its id, so the next call waits for a successor.
 */
#include "ServiceKiller.hpp"

#include "support/TestSupport.hpp"

#include <algorithm>
#include <csignal>

namespace kolvane::test {

bool ServiceKiller::kill() {
    pid_t service = 0;
    const bool found = waitFor([&] {
        for (pid_t child : childProcesses(launcher_.pid()))
            if (std::ranges::find(killed_, child) == killed_.end()) service = child;
        return service != 0;
    });
    // A failed signal leaves the id unrecorded, so a later call can choose it again.
    if (!found || ::kill(service, SIGKILL) != 0) return false;
    killed_.push_back(service);
    return true;
}

bool ServiceKiller::isLossToast(const ValueMap& line) {
    return line.at("type") == Value("toast") && line.at("action") == Value("show") &&
           line.at("title") == Value("Connection interrupted");
}

} // namespace kolvane::test
