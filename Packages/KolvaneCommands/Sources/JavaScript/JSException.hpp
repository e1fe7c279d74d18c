#pragma once
#include "Platform/Foundation/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
        // Where the failing expression ends, when the reporter knows it. Neither
        // the engine nor a source map does, so only a dictionary brings one.
        std::optional<End> end;

        bool operator==(const Location&) const = default;
    };

    // One call of the stack: the function (empty for anonymous functions and
    // top-level code) and its position, in the same terms as the location.
    struct Frame {
        std::string function;
        std::string source;
        std::int64_t line = 0;
        std::int64_t column = 0;

        // "at check (src/lib/parse.ts:6:11)", or "at src/main.ts:9:1" without a function.
        std::string description() const;

        bool operator==(const Frame&) const = default;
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
        // False for a thrown value that is no error (not an object, or an object
        // without a "name"): then `text` is its own text (the "message" when that is
        // a text, else String(value); absent when even that threw) and the
        // properties above are not read.
        bool isError = true;
        std::optional<std::string> text;
    };

    // The name of a thrown value that is no error; its text is the message.
    static constexpr std::string_view kUncaughtName = "Uncaught";
    static constexpr std::string_view kUndescribableText = "A thrown value that cannot be described";

    std::string name;
    std::optional<std::string> message;
    std::optional<Location> location;
    std::optional<std::string> stack;
    // The frames of the stack that lie in the command's own scripts, innermost
    // first, translated like the location. Only a source-map table sets them.
    std::vector<Frame> frames;

    // The exception from the properties already read from its value. The name
    // falls back to "Error"; the location needs all three position parts, and a
    // line or column that is not a finite integer (NaN for a missing property)
    // gives no location. A value that is no error gives "Uncaught" with its own
    // text as the message, and neither location nor stack.
    static JSException fromExceptionValue(const Fields& fields);
    // Reads "name", "message", "sourceURL", "line", "column" and "stack" of the
    // value through the engine; absent for an empty handle (no exception value).
    static std::optional<JSException> fromExceptionValue(const JSValue& exception);

    // The frames of an engine's stack text, one "function@source:line:column" a
    // line; lines without a position (native code) are left out.
    static std::vector<Frame> framesOf(std::string_view stack);

    // "name", "message", "sourceURL", "line", "column", "endLine", "endColumn",
    // "stack", each only when present, and "frames" (a list of {"function",
    // "sourceURL", "line", "column"}, the function only when not empty) when
    // there are any; never a null.
    ValueMap toDictionary() const;
    // The reverse; absent without a text under "name". Mistyped entries count as
    // missing, and a location needs "sourceURL", "line" and "column" (its end both
    // "endLine" and "endColumn"); a frame without its source, line or column is dropped.
    static std::optional<JSException> fromDictionary(const ValueMap& dictionary);

    // "TypeError: x is not a function [index.ts 12:4 to 12:9]"; the stack is shown
    // in the brackets only when there is no location.
    std::string debugDescription() const;

    bool operator==(const JSException&) const = default;
};

} // namespace kolvane
