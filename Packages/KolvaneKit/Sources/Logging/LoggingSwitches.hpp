#pragma once
#include "KolvaneKit/Logging/Logger.hpp"

namespace kolvane {

// The three switches of the standard user defaults that shape SimpleLogHandler
// lines: "kolvaneSimpleLoggerLevel", "kolvaneHideFilesAndLines" and
// "kolvaneUseShortLogLevels". Each is read once per process, on first use.
class LoggingSwitches {
  public:
    static Logger::Level minimumLevel();
    static bool hideFilesAndLines();
    static bool useShortLogLevels();
    // Replaces the minimum level for the rest of this process, whatever the
    // defaults say: for a program whose own options choose how much it logs.
    static void overrideMinimumLevel(Logger::Level level);

    // Forgets what was read, so that the next use reads the defaults again.
    static void resetForTesting();

    LoggingSwitches() = delete;
};

} // namespace kolvane
