#include "KolvaneKit/Extensions/Collection+Additions.hpp"

#include <cmath>
#include <cstdio>

namespace kolvane {
namespace {

bool holdsNonFiniteNumber(const Value& value) {
    if (value.isDouble()) return !std::isfinite(*value.asDouble());
    if (const auto* list = value.asList()) {
        for (const auto& element : *list) {
            if (holdsNonFiniteNumber(element)) return true;
        }
    }
    if (const auto* map = value.asMap()) {
        for (const auto& [key, element] : *map) {
            if (holdsNonFiniteNumber(element)) return true;
        }
    }
    return false;
}

std::string prettyJSON(const Value& value) {
    // JSON has no NaN or infinity; rather than write them as null, refuse the whole value.
    if (holdsNonFiniteNumber(value)) {
        const GenericError error("JSONSerialization", 1, "Invalid number value (infinite or NaN) in JSON write");
        std::printf("json serialization error: %s\n", error.description().c_str());
        std::fflush(stdout);
        return "{}";
    }
    // The writer never escapes "/", so nothing has to be unescaped afterwards.
    return value.toJSON(true);
}

} // namespace

std::string prettyJSONString(const ValueList& collection) {
    return prettyJSON(Value(collection));
}

std::string prettyJSONString(const ValueMap& collection) {
    return prettyJSON(Value(collection));
}

} // namespace kolvane
