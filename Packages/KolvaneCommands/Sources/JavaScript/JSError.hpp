#pragma once
#include "Platform/Foundation/Value.hpp"

#include <string>
#include <string_view>

namespace kolvane {

// The error handed to a waiting JavaScript function: its description becomes
// the "error" member of {success: false, error}. Errors the launcher sends as
// dictionaries ({"localized", "debug"}) pass unchanged; a text becomes
// {"localized": text}.
struct JSError {
    ValueMap description;

    // A dictionary is the description itself, a text becomes {"localized": text},
    // anything else an empty description.
    explicit JSError(const Value& value);
    explicit JSError(std::string_view text);
    explicit JSError(const std::string& text) : JSError(std::string_view(text)) {}
    explicit JSError(const char* text) : JSError(std::string_view(text)) {}

    bool operator==(const JSError&) const = default;
};

} // namespace kolvane
