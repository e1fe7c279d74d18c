/*
 * Edits and reads the named values of one message. The const readers copy a value out, while take
 * and takeDictionary move it out and leave a null Value behind, so the key still counts as present
 * afterwards. The typed readers treat a value of the wrong type just like a missing key.
 */
#include "Platform/XPC/XPCArguments.hpp"

#include <utility>

namespace kolvane {

XPCArguments& XPCArguments::set(std::string name, std::optional<Value> value) {
    if (value)
        values_.insert_or_assign(std::move(name), std::move(*value));
    else
        values_.erase(name);
    return *this;
}

std::optional<Value> XPCArguments::value(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<Value> XPCArguments::take(std::string_view name) {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return std::exchange(found->second, Value());
}

std::string XPCArguments::text(std::string_view name) const {
    return optionalText(name).value_or(std::string());
}

std::optional<std::string> XPCArguments::optionalText(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.isString()) return std::nullopt;
    return *found->second.asString();
}

ValueMap XPCArguments::dictionary(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.isMap()) return {};
    return *found->second.asMap();
}

ValueMap XPCArguments::takeDictionary(std::string_view name) {
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.isMap()) return {};
    // The old value moves into a temporary that lives until the end of the statement, so the
    // pointer from asMap() is still valid when the map is moved into the result.
    return std::move(*std::exchange(found->second, Value()).asMap());
}

Bytes XPCArguments::data(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.isBytes()) return {};
    return *found->second.asBytes();
}

} // namespace kolvane
