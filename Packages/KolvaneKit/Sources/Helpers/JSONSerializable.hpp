#pragma once
#include "KolvaneKit/Helpers/JSONSerializableError.hpp"
#include "Platform/Foundation/Value.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace kolvane {

template <typename T> using JSONConversion = std::expected<T, JSONSerializableError>;

// How a type converts to and from an untyped JSON object (a Value as JSON text
// parses into). Specialised for texts, booleans, 64-bit signed and unsigned
// integers, doubles, floats, and lists and text-keyed maps of these.
//
// Numbers follow the JSON number model, where a boolean is a number of value 0
// or 1: true converts to the integer 1 and the number 1 to true. A text is never
// a number or a boolean, and null converts to none of these types.
template <typename T> struct JSONSerialization;

template <typename T>
concept JSONSerializable = requires(const Value& object, const T& value) {
    { JSONSerialization<T>::fromJSONObject(object) } -> std::same_as<JSONConversion<T>>;
    { JSONSerialization<T>::jsonObject(value) } -> std::same_as<Value>;
};

// The typed value of a JSON object; invalidJSONObject when its shape does not fit.
template <JSONSerializable T> JSONConversion<T> fromJSONObject(const Value& object) {
    return JSONSerialization<T>::fromJSONObject(object);
}
// The value as a JSON object, which JSON text can always hold.
template <JSONSerializable T> Value jsonObject(const T& value) {
    return JSONSerialization<T>::jsonObject(value);
}

template <> struct JSONSerialization<std::string> {
    static JSONConversion<std::string> fromJSONObject(const Value& object);
    static Value jsonObject(const std::string& value) { return Value(value); }
};
// A boolean, or a number whose value is exactly 0 or 1.
template <> struct JSONSerialization<bool> {
    static JSONConversion<bool> fromJSONObject(const Value& object);
    static Value jsonObject(bool value) { return Value(value); }
};
// A whole number within the type's range.
template <> struct JSONSerialization<std::int64_t> {
    static JSONConversion<std::int64_t> fromJSONObject(const Value& object);
    static Value jsonObject(std::int64_t value) { return Value(value); }
};
// A whole number within the type's range. Above the signed 64-bit range, which is
// all a Value's integer holds, the JSON object is the nearest double.
template <> struct JSONSerialization<std::uint64_t> {
    static JSONConversion<std::uint64_t> fromJSONObject(const Value& object);
    static Value jsonObject(std::uint64_t value);
};
// A number that a double holds exactly.
template <> struct JSONSerialization<double> {
    static JSONConversion<double> fromJSONObject(const Value& object);
    static Value jsonObject(double value) { return Value(value); }
};
// Any number, rounded to single precision.
template <> struct JSONSerialization<float> {
    static JSONConversion<float> fromJSONObject(const Value& object);
    static Value jsonObject(float value) { return Value(static_cast<double>(value)); }
};

// A JSON array whose elements all convert; the first element that does not fails the whole.
template <JSONSerializable Element> struct JSONSerialization<std::vector<Element>> {
    static JSONConversion<std::vector<Element>> fromJSONObject(const Value& object) {
        const auto* list = object.asList();
        if (!list) return std::unexpected(JSONSerializableError::invalidJSONObject);
        std::vector<Element> elements;
        elements.reserve(list->size());
        for (const auto& each : *list) {
            auto element = JSONSerialization<Element>::fromJSONObject(each);
            if (!element) return std::unexpected(element.error());
            elements.push_back(std::move(*element));
        }
        return elements;
    }
    static Value jsonObject(const std::vector<Element>& elements) {
        ValueList list;
        list.reserve(elements.size());
        for (const auto& element : elements)
            list.push_back(JSONSerialization<Element>::jsonObject(element));
        return Value(std::move(list));
    }
};

// A JSON object whose values all convert; the first value that does not fails the whole.
template <JSONSerializable Element, typename Compare>
struct JSONSerialization<std::map<std::string, Element, Compare>> {
    using Map = std::map<std::string, Element, Compare>;
    static JSONConversion<Map> fromJSONObject(const Value& object) {
        const auto* map = object.asMap();
        if (!map) return std::unexpected(JSONSerializableError::invalidJSONObject);
        Map values;
        for (const auto& [key, each] : *map) {
            auto value = JSONSerialization<Element>::fromJSONObject(each);
            if (!value) return std::unexpected(value.error());
            values.emplace(key, std::move(*value));
        }
        return values;
    }
    static Value jsonObject(const Map& values) {
        ValueMap map;
        for (const auto& [key, value] : values)
            map.emplace(key, JSONSerialization<Element>::jsonObject(value));
        return Value(std::move(map));
    }
};

} // namespace kolvane
