#pragma once
#include "Platform/OSLog/OSLogType.hpp"

#include <optional>
#include <string_view>

namespace kolvane {

// The levels of a command's log calls. Raw texts "debug", "info", "warn", "error".
enum class LogLevel { debug, info, warn, error };

std::string_view rawValue(LogLevel level);
// Exact match of the raw text, case included; anything else gives absent.
std::optional<LogLevel> logLevelFromRawValue(std::string_view raw);
// debug → debug, info → info, warn → error, error → fault.
OSLogType osLogLevel(LogLevel level);

} // namespace kolvane
