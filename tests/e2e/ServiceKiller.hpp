#pragma once
#include "LauncherProcess.hpp"

#include <sys/types.h>
#include <vector>

namespace kolvane::test {

// Kills the running service of a `kolvane` with SIGKILL, each time one that is
// not among those killed before (a killed one may not be reaped yet).
class ServiceKiller {
  public:
    explicit ServiceKiller(const LauncherProcess& launcher) : launcher_(launcher) {}

    // False when no new service came up within the wait, or it could not be killed.
    bool kill();
    std::size_t count() const { return killed_.size(); }

    // Whether a line of `kolvane run --json` is the toast shown once for each lost service.
    static bool isLossToast(const ValueMap& line);

  private:
    const LauncherProcess& launcher_;
    std::vector<pid_t> killed_;
};

} // namespace kolvane::test
