#pragma once
#include "KolvaneKit/Logging/Logger.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The texts that log lines and system-log names are made of.

// The path split at every "/" (empty components kept).
std::vector<std::string_view> splitPathComponents(std::string_view path);

// The component just before the first "Sources" or "Tests" component; none when
// there is no such component or it is the first one.
std::optional<std::string_view> componentBeforeSourcesOrTests(const std::vector<std::string_view>& components);

// The last "/"-separated component with every ".cpp" and ".hpp" removed
// ("/a/Sources/JSEngines.cpp" gives "JSEngines").
std::string logFileName(std::string_view file);

// "{ a: <redacted>, b: 2 }": entries by key, private values redacted; "{  }" when empty.
std::string metadataText(const Logger::Metadata& metadata);

} // namespace kolvane
