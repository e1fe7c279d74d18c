#pragma once
#include "Platform/OSLog/OSLogType.hpp"

#include <functional>
#include <string_view>

namespace kolvane {

// Where the connection layer's own lines go. Platform cannot reach the kit's
// logger, so the kit sets a handler that forwards to it; until then lines go to
// the system log, and errors and faults to standard error as well, so that a
// broken connection is never silent.
class XPCLog {
  public:
    using Handler = std::function<void(OSLogType, std::string_view)>;

    // An empty handler restores the default. Safe from any thread.
    static void setHandler(Handler handler);
    static void write(OSLogType type, std::string_view message);
    // A programming error in the use of the layer: says so on standard error and stops the process.
    [[noreturn]] static void fatal(std::string_view message);
};

} // namespace kolvane
