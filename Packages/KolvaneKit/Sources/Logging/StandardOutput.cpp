#include "KolvaneKit/Logging/StandardOutput.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kolvane {
namespace {

// The standard-output lock: guards descriptor 1 for whole-line writes.
std::mutex& standardOutputMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

void StandardOutput::write(std::string_view text) {
    std::lock_guard lock(standardOutputMutex());
    // One write almost always takes the whole line; a short write (a full pipe
    // interrupted by a signal) goes on with the rest under the same lock.
    while (!text.empty()) {
        auto written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace kolvane
