#pragma once
#include <chrono>
#include <cstdint>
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

    std::chrono::milliseconds scriptTimeLimit;
    std::uint64_t memoryLimitBytes;

    static CommandHostSettings read(const UserDefaults& defaults);
};

} // namespace kolvane
