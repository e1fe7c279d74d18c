#pragma once
#include <string_view>

namespace kolvane {

// Standard output of the process, shared by everything that prints whole lines.
class StandardOutput {
  public:
    // Writes the text with one write(2) while holding the standard-output lock,
    // so that lines of different threads never interleave. A failure drops the
    // text: printing never fails its caller.
    static void write(std::string_view text);

    StandardOutput() = delete;
};

} // namespace kolvane
