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
        fields.text = exception.toString();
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
    fields.sourceURL = exception.property("sourceURL").toString();
    fields.line = exception.property("line").toNumber();
    fields.column = exception.property("column").toNumber();
    fields.stack = exception.property("stack").toString();
    return fromExceptionValue(fields);
}

} // namespace kolvane
