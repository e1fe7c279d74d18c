#pragma once
#include "KolvaneKit/Logging/Logger.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <string_view>

namespace kolvane {

inline constexpr std::string_view kolvaneSimpleLoggerLevelKey = "kolvaneSimpleLoggerLevel";
inline constexpr std::string_view kolvaneHideFilesAndLinesKey = "kolvaneHideFilesAndLines";
inline constexpr std::string_view kolvaneUseShortLogLevelsKey = "kolvaneUseShortLogLevels";

// The lowest level that SimpleLogHandler prints, read afresh on every call: 0 to
// 3 select a level, anything else (or nothing) means debug.
Logger::Level kolvaneSimpleLoggerLevel(const UserDefaults& defaults);

} // namespace kolvane
