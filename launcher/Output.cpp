#include "launcher/Output.hpp"

#include <cerrno>
#include <unistd.h>

namespace kolvane::launcher {

Output::Sink Output::descriptorSink(int descriptor) {
    return [descriptor](std::string_view text) {
        while (!text.empty()) {
            const ssize_t written = ::write(descriptor, text.data(), text.size());
            if (written < 0 && errno == EINTR) continue;
            // A reader that went away loses the rest; the run goes on.
            if (written <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    };
}

void Output::emit(const OutputLine& line) {
    std::string text = (format_ == Format::json ? line.json() : line.readable()) + "\n";
    std::lock_guard guard(mutex_);
    sink_(text);
}

} // namespace kolvane::launcher
