#include "KolvaneCommands/JavaScript/JSException.hpp"

#include "Platform/JavaScriptCore/JSValue.hpp"

#include <cmath>

namespace kolvane {
namespace {

// A position the engine reported as a number; absent unless it is a finite
// integer that fits, so that NaN or a fraction never turns into a location.
std::optional<std::int64_t> integerPosition(std::optional<double> number) {
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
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

} // namespace

JSException JSException::fromExceptionValue(const Fields& fields) {
    JSException exception{.name = fields.name.value_or("Error"), .message = fields.message, .stack = fields.stack};
    auto line = integerPosition(fields.line);
    auto column = integerPosition(fields.column);
    if (fields.sourceURL && line && column) exception.location = Location{*fields.sourceURL, *line, *column, {}};
    return exception;
}

std::optional<JSException> JSException::fromExceptionValue(const JSValue& exception) {
    if (exception.isEmpty()) return std::nullopt;
    // Read in this order: a getter may have side effects.
    Fields fields;
    fields.name = exception.property("name").toString();
    fields.message = exception.property("message").toString();
    fields.sourceURL = exception.property("sourceURL").toString();
    fields.line = exception.property("line").toNumber();
    fields.column = exception.property("column").toNumber();
    fields.stack = exception.property("stack").toString();
    return fromExceptionValue(fields);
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
        if (endLine && endColumn) exception.location->end = Location::End{*endLine, *endColumn};
    }
    return exception;
}

std::string JSException::debugDescription() const {
    std::string text = name;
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
