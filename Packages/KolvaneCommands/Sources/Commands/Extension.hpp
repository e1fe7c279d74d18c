#pragma once
#include "KolvaneCommands/Commands/ExtensionId.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace kolvane {

// An installed extension as the launcher's catalogue returns it.
struct Extension {
    using Date = std::chrono::system_clock::time_point;

    // Absent (or "dev") for a development extension.
    std::optional<std::string> uuid;
    // Also the folder name of a development extension.
    std::string name;
    std::string title;
    std::string icon;
    // The installed version, expressed as a date.
    std::optional<Date> version;

    // name, and uuid or "dev".
    ExtensionId id() const { return ExtensionId(name, uuid); }
    bool isDev() const { return !uuid || *uuid == ExtensionId::kDevId; }
};

} // namespace kolvane
