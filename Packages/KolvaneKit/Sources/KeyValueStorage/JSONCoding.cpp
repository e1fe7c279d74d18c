#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"

#include <cmath>
#include <cxxabi.h>
#include <memory>
#include <regex>

namespace kolvane {

namespace {

std::optional<double> firstNonFiniteNumber(const Value& value) {
    if (auto number = value.asDouble(); number && !std::isfinite(*number)) return number;
    if (const auto* list = value.asList())
        for (const auto& element : *list)
            if (auto found = firstNonFiniteNumber(element)) return found;
    if (const auto* map = value.asMap())
        for (const auto& [key, element] : *map)
            if (auto found = firstNonFiniteNumber(element)) return found;
    return std::nullopt;
}

} // namespace

Expected<Bytes> encodeJSONData(const Value& value) {
    if (auto number = firstNonFiniteNumber(value)) {
        const char* name = std::isnan(*number) ? "Double.nan" : *number > 0 ? "Double.infinity" : "-Double.infinity";
        return std::unexpected(
            makeError("EncodingError", 0, std::string("Unable to encode ") + name + " directly in JSON."));
    }
    const std::string text = value.toJSON();
    return Bytes(text.begin(), text.end());
}

Expected<Value> parseJSONData(const Bytes& data) {
    return Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    static const std::regex qualifier(R"((\(anonymous namespace\)|[A-Za-z_][A-Za-z0-9_]*)::)");
    return std::regex_replace(name, qualifier, "");
}

} // namespace kolvane
