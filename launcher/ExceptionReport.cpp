/*
 * Turns a JavaScript exception into a map of named fields, either by taking its one-line
 * description apart or from the exception object. Both ways use the same keys, but only the object
 * supplies "stack", which exceptionTextWithStack later reads from the map to extend the text form.
 */
#include "launcher/ExceptionReport.hpp"

#include "launcher/TerminalText.hpp"

#include <charconv>
#include <regex>
#include <string>

namespace kolvane::launcher {

namespace {

// The position is the last bracketed part: the file may hold spaces, the
// numbers may not.
const std::regex& positionPattern() {
    // "Error: refused early [broken.ts 6:11]" gives "Error: refused early", "broken.ts", 6 and 11,
    // with the last two groups unmatched. The first group is greedy, so earlier brackets stay in
    // the message, and it uses [\s\S] because "." would stop at a line break.
    static const std::regex pattern(R"(^([\s\S]*) \[(.+?) (\d+):(\d+)(?: to (\d+):(\d+))?\]$)");
    return pattern;
}

// A number too long for 64 bits stays a text rather than failing.
Value number(const std::ssub_match& match) {
    const std::string digits = match.str();
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return Value(digits);
    return Value(value);
}

} // namespace

ValueMap exceptionFields(std::string_view title, std::string_view description) {
    ValueMap fields{{"title", Value(title)}, {"description", Value(description)}};
    std::string head(description);
    std::smatch match;
    // `match` keeps iterators into this string, so it has to be a named one that lives as long as
    // the match; `head` can then be reassigned freely.
    const std::string text(description);
    if (std::regex_match(text, match, positionPattern())) {
        head = match[1].str();
        fields["file"] = Value(match[2].str());
        fields["line"] = number(match[3]);
        fields["column"] = number(match[4]);
        if (match[5].matched) {
            fields["endLine"] = number(match[5]);
            fields["endColumn"] = number(match[6]);
        }
    }
    // Names hold no ": "; the message is the rest.
    if (auto separator = head.find(": "); separator != std::string::npos) {
        // Only the first separator counts: "TypeError: a: b" gives the name "TypeError" and the
        // message "a: b".
        fields["name"] = Value(head.substr(0, separator));
        fields["message"] = Value(head.substr(separator + 2));
    } else if (!head.empty() && head.find(' ') == std::string::npos) {
        // A single word such as "Error" is taken as a name. Text with spaces but no separator sets
        // neither "name" nor "message" and remains in "description".
        fields["name"] = Value(head);
    }
    return fields;
}

ValueMap exceptionFields(std::string_view title, const JSException& exception) {
    ValueMap fields{{"title", Value(title)}, {"description", Value(exception.debugDescription())}};
    // The names and the omissions that the description's own reading gives.
    if (!exception.name.empty() && exception.name.find(' ') == std::string::npos) fields["name"] = exception.name;
    if (exception.message && !exception.message->empty()) fields["message"] = *exception.message;
    if (const auto& location = exception.location) {
        fields["file"] = location->source;
        fields["line"] = location->line;
        fields["column"] = location->column;
        if (location->end) {
            fields["endLine"] = location->end->line;
            fields["endColumn"] = location->end->column;
        }
    }
    if (!exception.frames.empty()) {
        ValueList stack;
        stack.reserve(exception.frames.size());
        for (const auto& frame : exception.frames)
            stack.emplace_back(frame.description());
        fields["stack"] = std::move(stack);
    }
    return fields;
}

std::string exceptionTextWithStack(const ValueMap& fields, std::string_view text) {
    std::string result(text);
    auto stack = fields.find("stack");
    // Fields read from a description alone have no stack, and their text is returned unchanged.
    if (stack == fields.end() || !stack->second.isList()) return result;
    for (const auto& frame : *stack->second.asList())
        if (const auto* description = frame.asString()) result += "\n    " + TerminalText::line(*description);
    return result;
}

} // namespace kolvane::launcher
