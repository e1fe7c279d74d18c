/*
 * Converts dynamic values to JSON bytes and back, and shortens C++ type names for messages. The
 * typed templates in the header go through these two conversions, so the check for non-finite
 * numbers covers typed values as well.
 */
#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"

#include <cctype>
#include <cmath>
#include <cxxabi.h>
#include <memory>

namespace kolvane {

namespace {

// Searches depth first through lists and map values and stops at the first hit, so a NaN nested in
// {"a": [1, NaN]} is found too.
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
        // NaN is tested first: it compares false with 0 and would otherwise be named as negative
        // infinity.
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
    // __cxa_demangle allocates the text with malloc, hence free as the deleter. If it fails, the
    // raw type name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Drops every qualifier: a run of name characters, or "(anonymous namespace)", before "::".
    constexpr std::string_view kAnonymous = "(anonymous namespace)";
    std::string plain;
    // Where the current run of name characters starts in `plain`; "::" cuts back to it. For
    // "vector<kolvane::Version>" the "<" moves it to 7, so only "kolvane" is cut and
    // "vector<Version>" remains.
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "::") == 0) {
            plain.erase(nameStart);
            ++i;
        } else if (name.compare(i, kAnonymous.size(), kAnonymous) == 0) {
            // Taken as one run, because its bracket and space would otherwise move nameStart and
            // leave part of it behind.
            nameStart = plain.size();
            plain += kAnonymous;
            i += kAnonymous.size() - 1;
        } else {
            const char c = name[i];
            plain += c;
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') nameStart = plain.size();
        }
    }
    return plain;
}

} // namespace kolvane
