#include "KolvaneCommands/JavaScript/JSException.hpp"

#include "Platform/JavaScriptCore/JSValue.hpp"

// Apart from the rest of JSException: the launcher reads exceptions from their
// dictionaries only, and must not pull the engine into its executable.
namespace kolvane {

std::optional<JSException> JSException::fromExceptionValue(const JSValue& exception) {
    if (exception.isEmpty()) return std::nullopt;
    // Read in this order: a getter may have side effects.
    Fields fields;
    if (!exception.isObject()) {
        fields.isError = false;
        if (exception.isSymbol()) {
            // A symbol has no text of its own (converting it throws): it reads as
            // String(symbol) does, as the API script describes one.
            auto description = exception.property("description");
            fields.text = "Symbol(" + (description.isString() ? description.toString().value_or("") : "") + ")";
        } else {
            fields.text = exception.toString();
        }
        return fromExceptionValue(fields);
    }
    auto name = exception.property("name");
    if (name.isUndefined()) {
        fields.isError = false;
        auto message = exception.property("message");
        fields.text = message.isString() ? message.toString() : exception.toString();
        return fromExceptionValue(fields);
    }
    fields.name = name.toString();
    fields.message = exception.property("message").toString();
    auto sourceURL = exception.property("sourceURL");
    fields.sourceURL = sourceURL.toString();
    auto line = exception.property("line");
    fields.line = line.toNumber();
    auto column = exception.property("column");
    // JavaScriptCore gives a syntax error its script and line but no column: the
    // position is the line's start, in the engine's columns, which count from 1.
    const bool lineOnly = column.isUndefined() && !sourceURL.isUndefined() && line.isNumber();
    fields.column = lineOnly ? 1 : column.toNumber();
    // A missing stack would read as the text "undefined".
    if (auto stack = exception.property("stack"); !stack.isUndefined()) fields.stack = stack.toString();
    return fromExceptionValue(fields);
}

} // namespace kolvane
