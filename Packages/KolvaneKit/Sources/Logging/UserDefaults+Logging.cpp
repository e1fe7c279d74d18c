/*
 * Converts the stored integer to a level, with debug as the fallback.
 */
#include "KolvaneKit/Logging/UserDefaults+Logging.hpp"

namespace kolvane {

Logger::Level kolvaneSimpleLoggerLevel(const UserDefaults& defaults) {
    return Logger::levelFromRawValue(defaults.integer(kolvaneSimpleLoggerLevelKey)).value_or(Logger::Level::debug);
}

} // namespace kolvane
