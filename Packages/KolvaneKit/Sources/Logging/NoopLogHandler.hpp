#pragma once
#include "KolvaneKit/Logging/LogHandler.hpp"

namespace kolvane {

// Drops every call: the handler of a disabled logger.
class NoopLogHandler final : public LogHandler {
  public:
    bool isEnabled(Logger::Level) const override { return false; }
    void log(Logger::Level, std::string_view, const std::optional<Logger::Metadata>&, std::string_view,
             std::string_view, std::uint32_t) override {}
};

} // namespace kolvane
