#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvane::launcher {

// The one form in which the launcher hands a date picker's value to the command:
// ISO 8601 in UTC with milliseconds ("2026-12-17T09:30:00.000Z").
struct ViewDate {
    // Reads a date ("2026-12-17", midnight) or a date and time ("2026-12-17T09:30",
    // with optional seconds and fraction, a "T" or a space between), followed by "Z",
    // an offset ("+02:00", "+0200", "+02") or nothing (read as UTC). Absent for
    // anything else, including dates that do not exist (February 30th).
    static std::optional<std::string> normalized(std::string_view text);
};

} // namespace kolvane::launcher
