/*
 * Brings whatever describes a failure into one dictionary form, trying a map first and then a
 * text.
 */
#include "KolvaneCommands/JavaScript/JSError.hpp"

namespace kolvane {

JSError::JSError(const Value& value) {
    if (const auto* map = value.asMap())
        description = *map;
    else if (const auto* text = value.asString())
        description = {{"localized", *text}};
}

JSError::JSError(std::string_view text) : description{{"localized", Value(text)}} {}

} // namespace kolvane
