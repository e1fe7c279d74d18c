/*
 * Maps log levels to their raw texts and system log types through one table, searched by level or
 * by text. A new level needs a row here, or it is treated like the first row, debug.
 */
#include "KolvaneCommands/API/Support/LogLevel.hpp"

#include <array>

namespace kolvane {

namespace {

struct Row {
    LogLevel level;
    std::string_view raw;
    OSLogType type;
};

constexpr std::array<Row, 4> kLevels = {{
    {LogLevel::debug, "debug", OSLogType::debug},
    {LogLevel::info, "info", OSLogType::info},
    {LogLevel::warn, "warn", OSLogType::error},
    {LogLevel::error, "error", OSLogType::fault},
}};

// The reference leads into the static table, so it stays valid after the call.
const Row& row(LogLevel level) {
    for (const auto& candidate : kLevels)
        if (candidate.level == level) return candidate;
    return kLevels.front();
}

} // namespace

std::string_view rawValue(LogLevel level) {
    return row(level).raw;
}

std::optional<LogLevel> logLevelFromRawValue(std::string_view raw) {
    for (const auto& candidate : kLevels)
        if (candidate.raw == raw) return candidate.level;
    return std::nullopt;
}

OSLogType osLogLevel(LogLevel level) {
    return row(level).type;
}

} // namespace kolvane
