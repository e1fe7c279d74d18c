#pragma once
#include "KolvaneKit/Logging/LogHandler.hpp"

namespace kolvane {

// One line per call on standard output:
//   "[Info] 📦 KolvaneKit [ErrorReporting:73]: message { key: value }"
// shaped by the logging switches (LoggingSwitches). Each line is a single
// write under the standard-output lock, so lines of threads never interleave.
class SimpleLogHandler final : public LogHandler {
  public:
    explicit SimpleLogHandler(Logger::Category category) : category_(std::move(category)) {}

    const Logger::Category& category() const { return category_; }

    // From the minimum level of the logging switches up.
    bool isEnabled(Logger::Level level) const override;

    void log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
             std::string_view file, std::string_view function, std::uint32_t line) override;

  private:
    const Logger::Category category_;
};

} // namespace kolvane
