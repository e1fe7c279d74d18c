#pragma once
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "Platform/Foundation/Value.hpp"

#include <string_view>

namespace kolvane::launcher {

// The fields of an "exception" line, read back from the one-line description the
// hub shows: "Error: refused early [broken.ts 6:11]", where the position in
// brackets is already translated through the script's source map, and
// " to <line>:<column>" may follow it. Always "title" and "description"; "name",
// "message", "file", "line", "column", "endLine" and "endColumn" when the
// description has them.
ValueMap exceptionFields(std::string_view title, std::string_view description);

// The same fields read from the exception itself, and "stack" (the description
// of each of its frames, innermost first) when it has frames.
ValueMap exceptionFields(std::string_view title, const JSException& exception);

// The text form of an "exception" line with its stack below it, one frame a line.
std::string exceptionTextWithStack(const ValueMap& fields, std::string_view text);

} // namespace kolvane::launcher
