/*
 * Converts an exception between the properties read from the engine, its dictionary form and the
 * text people see. fromExceptionValue starts from raw fields, while toDictionary and
 * fromDictionary mirror each other key by key, so a key changed in one has to change in the other.
 * The helpers at the top return nothing for input they cannot use, and their callers then leave
 * out the whole location or frame instead of a part of it. framesOf works apart from these: it
 * parses a stack text and returns the frames without storing them in an exception.
 */
#include "KolvaneCommands/JavaScript/JSException.hpp"

#include <charconv>
#include <cmath>

namespace kolvane {
namespace {

// A position the engine reported as a number; absent unless it is a finite
// integer that fits, so that NaN or a fraction never turns into a location.
std::optional<std::int64_t> integerPosition(std::optional<double> number) {
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // Truncation drops a fraction, so 12.5 differs from its truncated 12 and is refused, while
    // 12.0 passes.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
    // The bounds are uneven because -2^63 fits 64 bits and 2^63 does not. The largest integer,
    // 2^63 - 1, has no double of its own and would round up to the limit, hence >=. The cast below
    // is undefined for a value out of range.
    if (*number < -kLimit || *number >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<std::string> textEntry(const ValueMap& dictionary, std::string_view key) {
    auto entry = dictionary.find(key);
    if (entry == dictionary.end() || !entry->second.isString()) return std::nullopt;
    return *entry->second.asString();
}

std::optional<std::int64_t> integerEntry(const ValueMap& dictionary, std::string_view key) {
    auto entry = dictionary.find(key);
    if (entry == dictionary.end() || !entry->second.isInteger()) return std::nullopt;
    return entry->second.asInteger();
}

std::optional<std::int64_t> decimal(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character it cannot use, so the end must be compared too:
    // "12a" yields 12 but is refused. Numbers too large for 64 bits are reported through error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The names the engine gives code that runs outside any function.
bool isTopLevelCode(std::string_view function) {
    return function == "global code" || function == "module code" || function == "eval code";
}

std::optional<JSException::Frame> frameOf(std::string_view line) {
    // The first '@' ends the function, so a further one stays part of the source.
    auto at = line.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto function = line.substr(0, at);
    auto place = line.substr(at + 1);
    auto columnAt = place.rfind(':');
    if (columnAt == std::string_view::npos) return std::nullopt;
    // With the only colon at index 0 there is nothing to its left; the search then finds that same
    // colon, and the lineAt == 0 test below refuses it.
    auto lineAt = place.rfind(':', columnAt == 0 ? 0 : columnAt - 1);
    if (lineAt == std::string_view::npos || lineAt == 0 || lineAt == columnAt) return std::nullopt;
    auto lineNumber = decimal(place.substr(lineAt + 1, columnAt - lineAt - 1));
    auto column = decimal(place.substr(columnAt + 1));
    if (!lineNumber || !column) return std::nullopt;
    return JSException::Frame{isTopLevelCode(function) ? std::string() : std::string(function),
                              std::string(place.substr(0, lineAt)), *lineNumber, *column};
}

// Reads the list that toDictionary writes. An unusable item is skipped by itself, so the others
// survive in their order.
std::vector<JSException::Frame> frameEntries(const ValueMap& dictionary) {
    std::vector<JSException::Frame> frames;
    auto entry = dictionary.find("frames");
    if (entry == dictionary.end() || !entry->second.isList()) return frames;
    for (const auto& item : *entry->second.asList()) {
        const auto* frame = item.asMap();
        if (!frame) continue;
        auto source = textEntry(*frame, "sourceURL");
        auto line = integerEntry(*frame, "line");
        auto column = integerEntry(*frame, "column");
        if (!source || !line || !column) continue;
        frames.push_back({textEntry(*frame, "function").value_or(""), std::move(*source), *line, *column});
    }
    return frames;
}

} // namespace

std::string JSException::Frame::description() const {
    auto place = source + ":" + std::to_string(line) + ":" + std::to_string(column);
    return function.empty() ? "at " + place : "at " + function + " (" + place + ")";
}

std::vector<JSException::Frame> JSException::framesOf(std::string_view stack) {
    std::vector<Frame> frames;
    while (!stack.empty()) {
        auto end = stack.find('\n');
        // On the last line end is npos, and substr then takes all that is left.
        if (auto frame = frameOf(stack.substr(0, end))) frames.push_back(std::move(*frame));
        if (end == std::string_view::npos) break;
        // A newline at the very end leaves an empty text, which ends the loop.
        stack.remove_prefix(end + 1);
    }
    return frames;
}

JSException JSException::fromExceptionValue(const Fields& fields) {
    if (!fields.isError)
        return JSException{.name = std::string(kUncaughtName),
                           .message = fields.text.value_or(std::string(kUndescribableText))};
    // Only the name has a fallback. An absent message or stack stays absent, and frames stays
    // empty.
    JSException exception{.name = fields.name.value_or("Error"), .message = fields.message, .stack = fields.stack};
    auto line = integerPosition(fields.line);
    auto column = integerPosition(fields.column);
    if (fields.sourceURL && line && column) exception.location = Location{*fields.sourceURL, *line, *column, {}};
    return exception;
}

ValueMap JSException::toDictionary() const {
    ValueMap dictionary{{"name", name}};
    if (message) dictionary.emplace("message", *message);
    if (location) {
        dictionary.emplace("sourceURL", location->source);
        dictionary.emplace("line", location->line);
        dictionary.emplace("column", location->column);
        if (location->end) {
            dictionary.emplace("endLine", location->end->line);
            dictionary.emplace("endColumn", location->end->column);
        }
    }
    if (stack) dictionary.emplace("stack", *stack);
    if (!frames.empty()) {
        ValueList list;
        list.reserve(frames.size());
        for (const auto& frame : frames) {
            ValueMap entry{{"sourceURL", frame.source}, {"line", frame.line}, {"column", frame.column}};
            // Leaving out an empty function loses nothing, since frameEntries reads a missing one
            // back as empty.
            if (!frame.function.empty()) entry.emplace("function", frame.function);
            list.emplace_back(std::move(entry));
        }
        dictionary.emplace("frames", std::move(list));
    }
    return dictionary;
}

std::optional<JSException> JSException::fromDictionary(const ValueMap& dictionary) {
    auto name = textEntry(dictionary, "name");
    if (!name) return std::nullopt;
    JSException exception{
        .name = std::move(*name), .message = textEntry(dictionary, "message"), .stack = textEntry(dictionary, "stack")};
    auto source = textEntry(dictionary, "sourceURL");
    auto line = integerEntry(dictionary, "line");
    auto column = integerEntry(dictionary, "column");
    if (source && line && column) {
        exception.location = Location{std::move(*source), *line, *column, {}};
        auto endLine = integerEntry(dictionary, "endLine");
        auto endColumn = integerEntry(dictionary, "endColumn");
        // The end is stored inside the location, so end entries without a usable location are not
        // even looked up.
        if (endLine && endColumn) exception.location->end = Location::End{*endLine, *endColumn};
    }
    exception.frames = frameEntries(dictionary);
    return exception;
}

std::string JSException::debugDescription() const {
    std::string text = name;
    // An empty message counts like a missing one, so the name is not followed by a bare colon.
    if (message && !message->empty()) text += ": " + *message;
    if (location) {
        text += " [" + location->source + " " + std::to_string(location->line) + ":" + std::to_string(location->column);
        if (location->end)
            text += " to " + std::to_string(location->end->line) + ":" + std::to_string(location->end->column);
        text += "]";
    } else if (stack) {
        text += " [" + *stack + "]";
    }
    return text;
}

} // namespace kolvane
