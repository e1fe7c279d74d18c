#pragma once
#include "KolvaneKit/Logging/Logger.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolvane {

// Where a logger's calls go. Handlers are shared between threads; log() may be
// called from any of them at once.
class LogHandler {
  public:
    virtual ~LogHandler() = default;
    // Whether a call at this level would write anything: callers ask before they
    // format a message, so that lines nobody reads cost next to nothing.
    virtual bool isEnabled(Logger::Level) const { return true; }
    // `file` is the caller's full source path, `function` its readable name.
    virtual void log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
                     std::string_view file, std::string_view function, std::uint32_t line) = 0;
};

} // namespace kolvane
