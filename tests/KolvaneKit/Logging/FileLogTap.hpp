#pragma once
#include "LoggingTestSupport.hpp"

#include <memory>
#include <string_view>

namespace kolvane::test {

// A source file's logger is made once per process, on its first use, by whichever
// test comes first; a factory set by one test would miss it whenever another test
// logged through that file before. Instead, this program sets one factory before
// any test runs: the loggers of every tapped file record each call here as well as
// printing it as usual.
class FileLogTap {
  public:
    // What the loggers of source files named `fileName` ("AppURLs.cpp") recorded.
    // Ask at namespace scope, so that the file is tapped before any test runs.
    static std::shared_ptr<RecordingLogHandler> recorder(std::string_view fileName);
};

} // namespace kolvane::test
