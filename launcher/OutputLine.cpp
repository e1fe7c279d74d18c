/*
 * Renders one output line either as a JSON object or as text for people. readable() picks a
 * wording by the line's type and reads its fields through small helpers, which pass values through
 * TerminalText before they reach the terminal. A missing field yields empty text in most wordings
 * instead of failing.
 */
#include "launcher/OutputLine.hpp"

#include "launcher/TerminalText.hpp"

#include <fmt/format.h>

namespace kolvane::launcher {

namespace {

// The pointer leads into the map, so it is valid only while the map lives unchanged; null means
// the key is absent.
const Value* field(const ValueMap& fields, std::string_view key) {
    auto found = fields.find(key);
    return found == fields.end() ? nullptr : &found->second;
}

// A field on one line, its control characters escaped.
std::string fieldText(const ValueMap& fields, std::string_view key) {
    const Value* value = field(fields, key);
    if (!value) return {};
    if (const auto* string = value->asString()) return TerminalText::line(*string);
    // Values other than strings appear as JSON, so the number 3 reads "3".
    return TerminalText::line(value->toJSON());
}

// A field that may span lines (a log message, a stack): further lines indented.
std::string blockText(const ValueMap& fields, std::string_view key) {
    const Value* value = field(fields, key);
    if (!value) return {};
    if (const auto* string = value->asString()) return TerminalText::block(*string);
    return TerminalText::line(value->toJSON());
}

// Texts that may hold line breaks or spaces at their ends, quoted as JSON.
std::string quoted(const ValueMap& fields, std::string_view key) {
    const Value* value = field(fields, key);
    // An absent field reads the same as a JSON null.
    return value ? TerminalText::line(value->toJSON()) : "null";
}

std::string toastText(const ValueMap& fields) {
    const std::string action = fieldText(fields, "action");
    const std::string id = fieldText(fields, "id");
    if (action == "hide") return fmt::format("toast #{} hidden", id);
    // A change to toast 3 reads "toast #3 changed, " and then style and title; a first showing
    // leaves out " changed,".
    std::string line = fmt::format("toast #{}{} {}: {}", id, action == "change" ? " changed," : "",
                                   fieldText(fields, "style"), fieldText(fields, "title"));
    if (field(fields, "message")) line += " — " + fieldText(fields, "message");
    return line;
}

std::string indented(const std::string& block) {
    std::string result;
    std::size_t start = 0;
    // With "<=" an empty block still gives one indented line, and "a\n" gives two. The loop ends
    // because start passes the size after the last piece.
    while (start <= block.size()) {
        auto end = block.find('\n', start);
        if (end == std::string::npos) end = block.size();
        // Each piece adds at least its two spaces, so an empty result means the first piece.
        if (!result.empty()) result += '\n';
        result += "  " + block.substr(start, end - start);
        start = end + 1;
    }
    return result;
}

} // namespace

std::string OutputLine::json() const {
    std::string line = "{\"type\":" + Value(type).toJSON();
    if (!fields.empty()) {
        // For a field id of 3, {"id":3} becomes "id":3 and joins the type in one flat object.
        // Without fields this is skipped, which avoids a trailing comma.
        const std::string members = Value(fields).toJSON();
        // Drop the braces of the fields' own object.
        line += "," + members.substr(1, members.size() - 2);
    }
    return line + "}";
}

std::string OutputLine::readable() const {
    // Tested before the general text case so that a render's text gets its heading and
    // indentation; a render without text shows its fields as JSON.
    if (type == "render") return "render:\n" + indented(text.value_or(Value(fields).toJSON()));
    // A text given with the line takes precedence over all wordings below.
    if (text) return *text;
    if (type == "renderError") return "render error: " + blockText(fields, "message");
    if (type == "toast") return toastText(fields);
    if (type == "hud") return "hud: " + fieldText(fields, "text");
    if (type == "closeWindow") return "window closed";
    if (type == "clipboard") {
        if (fieldText(fields, "action") == "clear") return "clipboard: cleared";
        return "clipboard: copied " + quoted(fields, "text");
    }
    if (type == "log") return fmt::format("log {}: {}", fieldText(fields, "level"), blockText(fields, "message"));
    if (type == "exception") return "exception: " + blockText(fields, "description");
    if (type == "answer") {
        const Value* value = field(fields, "value");
        // "nothing" marks an absent value, whereas a null that is present reads as JSON.
        return fmt::format("answer to {}: {}", fieldText(fields, "event"),
                           value ? TerminalText::line(value->toJSON()) : "nothing");
    }
    if (type == "error") {
        std::string prefix = "error";
        if (field(fields, "event")) prefix += " (" + fieldText(fields, "event") + ")";
        if (field(fields, "line")) prefix += " (input line " + fieldText(fields, "line") + ")";
        return prefix + ": " + blockText(fields, "message");
    }
    if (type == "exit") return fmt::format("exit {} ({})", fieldText(fields, "status"), fieldText(fields, "reason"));
    // A type without its own wording still shows, as its name and all its fields.
    return TerminalText::line(type + ": " + Value(fields).toJSON());
}

} // namespace kolvane::launcher
