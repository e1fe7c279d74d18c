#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace kolvane {

// How a type goes to and from JSON. A record type provides
//     Value encoded() const;
//     static Expected<T> decode(const ValueReader&);
// and texts, integers, doubles, booleans, URLs, dynamic values, lists and
// text-keyed maps of these come built in.
template <typename T> struct JSONCoding {
    static Value encode(const T& value) { return value.encoded(); }
    static Expected<T> decode(const ValueReader& reader) { return T::decode(reader); }
};

template <typename T>
concept JSONCodable = requires(const T& value, const ValueReader& reader) {
    { JSONCoding<T>::encode(value) } -> std::convertible_to<Value>;
    { JSONCoding<T>::decode(reader) } -> std::same_as<Expected<T>>;
};

template <> struct JSONCoding<std::string> {
    static Value encode(const std::string& value) { return Value(value); }
    static Expected<std::string> decode(const ValueReader& reader) { return reader.text(); }
};
template <> struct JSONCoding<std::int64_t> {
    static Value encode(std::int64_t value) { return Value(value); }
    static Expected<std::int64_t> decode(const ValueReader& reader) { return reader.integer(); }
};
template <> struct JSONCoding<double> {
    static Value encode(double value) { return Value(value); }
    static Expected<double> decode(const ValueReader& reader) { return reader.number(); }
};
template <> struct JSONCoding<bool> {
    static Value encode(bool value) { return Value(value); }
    static Expected<bool> decode(const ValueReader& reader) { return reader.boolean(); }
};
template <> struct JSONCoding<URL> {
    static Value encode(const URL& value) { return Value(value.absoluteString()); }
    static Expected<URL> decode(const ValueReader& reader) { return reader.url(); }
};
template <> struct JSONCoding<Value> {
    static Value encode(const Value& value) { return value; }
    static Expected<Value> decode(const ValueReader& reader) { return reader.value(); }
};
template <typename T> struct JSONCoding<std::vector<T>> {
    static Value encode(const std::vector<T>& values) {
        ValueList list;
        list.reserve(values.size());
        for (const auto& value : values)
            list.push_back(JSONCoding<T>::encode(value));
        return Value(std::move(list));
    }
    static Expected<std::vector<T>> decode(const ValueReader& reader) { return reader.list(JSONCoding<T>::decode); }
};
template <typename T> struct JSONCoding<std::map<std::string, T, std::less<>>> {
    static Value encode(const std::map<std::string, T, std::less<>>& values) {
        ValueMap map;
        for (const auto& [key, value] : values)
            map.emplace(key, JSONCoding<T>::encode(value));
        return Value(std::move(map));
    }
    static Expected<std::map<std::string, T, std::less<>>> decode(const ValueReader& reader) {
        return reader.map(JSONCoding<T>::decode);
    }
};

// JSON bytes of a value. Fails, as a JSON encoder does, for a number that is
// not finite, which JSON cannot hold.
Expected<Bytes> encodeJSONData(const Value& value);
// Parses JSON bytes into a dynamic value.
Expected<Value> parseJSONData(const Bytes& data);

template <JSONCodable T> Expected<Bytes> encodeJSONData(const T& value) {
    return encodeJSONData(JSONCoding<T>::encode(value));
}

template <JSONCodable T> Expected<T> decodeJSONData(const Bytes& data) {
    auto parsed = parseJSONData(data);
    if (!parsed) return std::unexpected(parsed.error());
    return JSONCoding<T>::decode(ValueReader(*parsed));
}

// A type's name without namespaces, for messages ("Version" for kolvane::Version).
std::string unqualifiedTypeName(const std::type_info& type);
template <typename T> std::string unqualifiedTypeName() {
    return unqualifiedTypeName(typeid(T));
}

} // namespace kolvane
