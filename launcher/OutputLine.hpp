#pragma once
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane::launcher {

// One thing the launcher shows: a render, a toast, a log entry, the end of the
// run... Its type names it ("render", "toast", ...); its fields are the JSON
// members besides "type". launcher/README.md lists every type and field.
struct OutputLine {
    std::string type;
    ValueMap fields;
    // A readable form that replaces the generic one in text mode (a render's outline).
    std::optional<std::string> text;

    // One JSON object, "type" first, without a line break.
    std::string json() const;
    // The text form for people; may span several lines, without a final line break.
    std::string readable() const;

    bool operator==(const OutputLine&) const = default;
};

} // namespace kolvane::launcher
