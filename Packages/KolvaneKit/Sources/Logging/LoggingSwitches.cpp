#include "KolvaneKit/Logging/LoggingSwitches.hpp"

#include "KolvaneKit/Logging/UserDefaults+Logging.hpp"

#include <atomic>

namespace kolvane {
namespace {

constexpr int kUnread = -1;

// Each switch is read from the standard user defaults on its first use; the
// value (or kUnread) is the only state. Two threads racing on the first use
// read the same defaults and store the same value.
std::atomic<int> minimumLevelValue{kUnread};
std::atomic<int> hideFilesAndLinesValue{kUnread};
std::atomic<int> useShortLogLevelsValue{kUnread};

template <typename Read> int readOnce(std::atomic<int>& value, Read read) {
    int current = value.load(std::memory_order_acquire);
    if (current != kUnread) return current;
    int fresh = read(*UserDefaults::standard());
    int expected = kUnread;
    value.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel);
    return value.load(std::memory_order_acquire);
}

} // namespace

Logger::Level LoggingSwitches::minimumLevel() {
    return static_cast<Logger::Level>(readOnce(minimumLevelValue, [](const UserDefaults& defaults) {
        return Logger::rawValue(kolvaneSimpleLoggerLevel(defaults));
    }));
}

bool LoggingSwitches::hideFilesAndLines() {
    return readOnce(hideFilesAndLinesValue, [](const UserDefaults& defaults) {
        return defaults.boolValue(kolvaneHideFilesAndLinesKey) ? 1 : 0;
    });
}

bool LoggingSwitches::useShortLogLevels() {
    return readOnce(useShortLogLevelsValue, [](const UserDefaults& defaults) {
        return defaults.boolValue(kolvaneUseShortLogLevelsKey) ? 1 : 0;
    });
}

void LoggingSwitches::overrideMinimumLevel(Logger::Level level) {
    minimumLevelValue.store(Logger::rawValue(level), std::memory_order_release);
}

void LoggingSwitches::resetForTesting() {
    minimumLevelValue.store(kUnread);
    hideFilesAndLinesValue.store(kUnread);
    useShortLogLevelsValue.store(kUnread);
}

} // namespace kolvane
