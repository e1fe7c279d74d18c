#pragma once
#include "launcher/InputLineReader.hpp"

#include <string>
#include <string_view>

namespace kolvane::launcher {

// Passes on the service's log from warnings up. An entry starts with its level
// in brackets ("[Debug]", "[I]", "[⚠️ Warning]", ...); its further lines start
// with two spaces and share its fate. A line without a level (a crash message,
// a stray print) is passed on: nothing that might explain a failure is hidden.
class ServiceLogFilter {
  public:
    ServiceLogFilter();
    ServiceLogFilter(const ServiceLogFilter&) = delete; // its line reader calls back into it
    ServiceLogFilter& operator=(const ServiceLogFilter&) = delete;

    // The whole lines of `bytes` (with what came before) that pass, with their line breaks.
    std::string append(std::string_view bytes);
    // What is left without a line break, once the log has ended.
    std::string finish();

  private:
    bool passes(std::string_view line);

    InputLineReader lines_;
    std::string passed_;
    // Whether the reader is handing on the last line, which has no line break.
    bool ending_ = false;
    // Whether the entry that the current line continues was passed on.
    bool passing_ = true;
};

} // namespace kolvane::launcher
