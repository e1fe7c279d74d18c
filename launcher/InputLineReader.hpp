#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace kolvane::launcher {

// Cuts the bytes of the launcher's input, as they arrive in pieces, into lines:
// "\n" ends a line, and the end of input ends a last line without one. Each byte
// is looked at once and copied once into its line, so a line costs time in
// proportion to its length however it was split.
class InputLineReader {
  public:
    using LineHandler = std::function<void(std::string)>;

    explicit InputLineReader(LineHandler handler) : handler_(std::move(handler)) {}

    // Hands each line that the bytes complete to the handler, in order.
    void append(std::string_view bytes);
    // The end of input: hands on the unfinished line, if any.
    void finish();

  private:
    LineHandler handler_;
    std::string pending_; // the line read so far, without its end
};

} // namespace kolvane::launcher
