#pragma once

namespace kolvane {

// The kinds of system-log entries, from the chattiest to the most severe.
enum class OSLogType { debug, info, defaultType, error, fault };

const char* description(OSLogType type);

} // namespace kolvane
