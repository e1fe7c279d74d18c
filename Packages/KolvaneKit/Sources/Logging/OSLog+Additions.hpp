#pragma once
#include "Platform/OSLog/OSLog.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kolvane {

// The start of every subsystem name of this process: the main bundle's
// identifier, or the process name when the bundle has none. Read once.
const std::string& systemLogSubsystemPrefix();

// "<prefix>.<module>" for a source path, where the module is the component just
// before the first "Sources" or "Tests" among the folders of the path (empty
// when there is none or it is the first one, so the name then ends with ".").
std::string systemLogSubsystem(std::string_view file);

// The system-log object of a source file: the subsystem above, and the file's
// name up to its first "." as the category.
OSLog logForFile(std::string_view file);

// Seconds on a monotonic clock.
struct MonotonicSeconds {
    double operator()() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

// Runs the block and returns its result (an exception passes through and
// nothing is written). When it took strictly longer than the threshold, writes
// "[<name>] <seconds with six decimals>" at the given type, if that type is enabled.
template <typename Block, typename Clock = MonotonicSeconds>
decltype(auto) measure(const OSLog& log, OSLogType type, std::string_view name, double threshold, Block&& block,
                       Clock now = {}) {
    const double start = now();
    auto report = [&] {
        const double elapsed = now() - start;
        if (elapsed > threshold) osLog(log, type, "[%{public}s] %{public}f", name, elapsed);
    };
    if constexpr (std::is_void_v<std::invoke_result_t<Block>>) {
        std::forward<Block>(block)();
        report();
    } else {
        decltype(auto) result = std::forward<Block>(block)();
        report();
        return result;
    }
}

// One writer per system-log type: the constant format and its arguments,
// written only when the type is enabled for the object.
template <typename... Arguments> void logDebug(const OSLog& log, OSLogFormat format, const Arguments&... arguments) {
    osLog(log, OSLogType::debug, format, arguments...);
}
template <typename... Arguments> void logInfo(const OSLog& log, OSLogFormat format, const Arguments&... arguments) {
    osLog(log, OSLogType::info, format, arguments...);
}
template <typename... Arguments> void logDefault(const OSLog& log, OSLogFormat format, const Arguments&... arguments) {
    osLog(log, OSLogType::defaultType, format, arguments...);
}
template <typename... Arguments> void logError(const OSLog& log, OSLogFormat format, const Arguments&... arguments) {
    osLog(log, OSLogType::error, format, arguments...);
}
template <typename... Arguments> void logFault(const OSLog& log, OSLogFormat format, const Arguments&... arguments) {
    osLog(log, OSLogType::fault, format, arguments...);
}

} // namespace kolvane
