#pragma once
#include "KolvaneKit/Logging/Logger.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

class UserDefaults;

// The command host service's limits, read from the standard user defaults as it
// starts. A key that is missing or holds no positive number keeps its default.
struct CommandHostSettings {
    // Seconds that a command's JavaScript may run at one go before it is stopped.
    static constexpr std::string_view kScriptTimeLimitKey = "commandScriptTimeLimit";
    static constexpr double kDefaultScriptTimeLimit = 10;
    // Mebibytes of resident memory at which the service ends, which the launcher sees as a lost service.
    static constexpr std::string_view kMemoryLimitKey = "commandHostMemoryLimit";
    static constexpr double kDefaultMemoryLimit = 2048;
    // Seconds that the service may leave the launcher's ping unanswered before the
    // launcher treats it as lost (stopped, or hung), ends it and starts another.
    // The service answers pings on its connection's queue, never behind a script.
    static constexpr std::string_view kPingTimeoutKey = "commandHostPingTimeout";
    static constexpr double kDefaultPingTimeout = 10;

    // The environment variable in which the launcher names the lowest level of
    // the service's log lines that it shows ("0" debug to "3" error): the service
    // does not write those below it, which the launcher would only drop.
    static constexpr std::string_view kLogLevelVariable = "KOLVANE_COMMAND_HOST_LOG_LEVEL";

    std::chrono::milliseconds scriptTimeLimit;
    std::uint64_t memoryLimitBytes;
    std::chrono::milliseconds pingTimeout;

    static CommandHostSettings read(const UserDefaults& defaults);
    // The level that the variable's value names; none for an absent value or anything but "0" to "3".
    static std::optional<Logger::Level> logLevel(const char* variable);
    // The value that names the level.
    static std::string logLevelValue(Logger::Level level);
};

} // namespace kolvane
