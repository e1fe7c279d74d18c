#pragma once
#include "Platform/Foundation/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

class JSValue;

// One uncaught JavaScript exception of a command: name, message, position and
// stack. The service sends it to the launcher in its dictionary form; the
// launcher reads it back and shows its one-line text.
struct JSException {
    struct Location {
        struct End {
            std::int64_t line = 0;
            std::int64_t column = 0;

            bool operator==(const End&) const = default;
        };

        // The script's source URL as the engine reports it, or, once translated
        // through a source map, the original file's name.
        std::string source;
        std::int64_t line = 0;
        std::int64_t column = 0;
        // Only a source-map translation sets it.
        std::optional<End> end;

        bool operator==(const Location&) const = default;
    };

    // The properties of an exception value as the engine converts them: texts
    // through String(value), positions through Number(value). Each is absent
    // when the engine gave no value at all.
    struct Fields {
        std::optional<std::string> name;
        std::optional<std::string> message;
        std::optional<std::string> sourceURL;
        std::optional<double> line;
        std::optional<double> column;
        std::optional<std::string> stack;
    };

    std::string name;
    std::optional<std::string> message;
    std::optional<Location> location;
    std::optional<std::string> stack;

    // The exception from the properties already read from its value. The name
    // falls back to "Error"; the location needs all three position parts, and a
    // line or column that is not a finite integer (NaN for a missing property)
    // gives no location.
    static JSException fromExceptionValue(const Fields& fields);
    // Reads "name", "message", "sourceURL", "line", "column" and "stack" of the
    // value through the engine; absent for an empty handle (no exception value).
    static std::optional<JSException> fromExceptionValue(const JSValue& exception);

    // "name", "message", "sourceURL", "line", "column", "endLine", "endColumn",
    // "stack", each only when present; never a null.
    ValueMap toDictionary() const;
    // The reverse; absent without a text under "name". Mistyped entries count as
    // missing, and a location needs "sourceURL", "line" and "column" (its end both
    // "endLine" and "endColumn").
    static std::optional<JSException> fromDictionary(const ValueMap& dictionary);

    // "TypeError: x is not a function [index.ts 12:4 to 12:9]"; the stack is shown
    // in the brackets only when there is no location.
    std::string debugDescription() const;

    bool operator==(const JSException&) const = default;
};

} // namespace kolvane
