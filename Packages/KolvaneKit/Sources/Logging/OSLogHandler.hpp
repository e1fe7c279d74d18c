#pragma once
#include "KolvaneKit/Logging/LogHandler.hpp"
#include "Platform/OSLog/OSLog.hpp"

namespace kolvane {

// Writes to the system log with the subsystem "<bundle identifier>.<package of
// the file>" and the category's label. Debug calls and calls whose metadata has
// the key "skipOSLog" write nothing.
class OSLogHandler final : public LogHandler {
  public:
    OSLogHandler(const Logger::Category& category, std::string_view file);

    const OSLog& osLog() const { return osLog_; }

    bool isEnabled(Logger::Level level) const override { return level != Logger::Level::debug; }

    void log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
             std::string_view file, std::string_view function, std::uint32_t line) override;

  private:
    const OSLog osLog_;
};

} // namespace kolvane
