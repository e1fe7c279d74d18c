/*
 * Reads the service's three limits from the user defaults, swaps unusable numbers for the built-in
 * ones and converts the results to milliseconds and bytes within fixed bounds. It also turns a log
 * level into text for an environment variable and back.
 */
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"

#include "Platform/Foundation/UserDefaults.hpp"

#include <cmath>

namespace kolvane {
namespace {

double positiveOr(const UserDefaults& defaults, std::string_view key, double fallback) {
    const double value = defaults.doubleValue(key);
    // Infinity and NaN fall back too, so the conversions in read() start from finite, positive
    // numbers.
    return std::isfinite(value) && value > 0 ? value : fallback;
}

} // namespace

CommandHostSettings CommandHostSettings::read(const UserDefaults& defaults) {
    const double seconds = positiveOr(defaults, kScriptTimeLimitKey, kDefaultScriptTimeLimit);
    const double mebibytes = positiveOr(defaults, kMemoryLimitKey, kDefaultMemoryLimit);
    const double pingSeconds = positiveOr(defaults, kPingTimeoutKey, kDefaultPingTimeout);
    // Bounded so that the conversions below cannot overflow: a year, and an exbibyte.
    constexpr double kLongest = 365.0 * 24 * 3600, kLargest = 1024.0 * 1024 * 1024 * 1024;
    auto duration = [&](double seconds) {
        // Rounded, then raised to at least 1 ms: 2.5 gives 2500, while 0.0001 would round to 0.
        return std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(std::min(seconds, kLongest) * 1000)));
    };
    return {
        .scriptTimeLimit = duration(seconds),
        .memoryLimitBytes = static_cast<std::uint64_t>(std::min(mebibytes, kLargest) * 1024 * 1024),
        .pingTimeout = duration(pingSeconds),
    };
}

std::optional<Logger::Level> CommandHostSettings::logLevel(const char* variable) {
    if (!variable) return std::nullopt;
    const std::string_view value(variable);
    // The size is tested first, since an empty value has no first character; "12" is refused.
    if (value.size() != 1 || value[0] < '0' || value[0] > '9') return std::nullopt;
    return Logger::levelFromRawValue(value[0] - '0');
}

std::string CommandHostSettings::logLevelValue(Logger::Level level) {
    return std::to_string(Logger::rawValue(level));
}

} // namespace kolvane
