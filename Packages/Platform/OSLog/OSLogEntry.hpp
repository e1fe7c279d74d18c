#pragma once
#include "Platform/OSLog/OSLogType.hpp"

#include <chrono>
#include <string>

namespace kolvane {

// One entry written to the system log, as the in-process store keeps it.
struct OSLogEntry {
    std::string subsystem;
    std::string category;
    OSLogType type = OSLogType::defaultType;
    std::string message;
    std::chrono::system_clock::time_point date;

    bool operator==(const OSLogEntry&) const = default;
};

} // namespace kolvane
