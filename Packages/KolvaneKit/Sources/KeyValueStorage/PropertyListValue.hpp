/*
 * Maps C++ types to the values of a user-defaults store and back. Each specialization pairs
 * from(), which gives absent for a value of another kind, with to(), which builds the stored
 * value. The concept admits the types that have such a pair, plus dates, and the read and write
 * functions choose between the store's date calls and the pair at compile time.
 */
#pragma once
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kolvane {

// The values a user-defaults store holds, and how each is told apart from a
// stored value of another kind: `from` gives absent for another kind.
template <typename T> struct PropertyListValue;

// Accepts a value of whichever kind, for callers that look at the kind themselves. Dates are still
// held back by readPropertyList().
template <> struct PropertyListValue<Value> {
    static std::optional<Value> from(const Value& value) { return value; }
    static Value to(Value value) { return value; }
};
// Copies the text out, so the result does not depend on the lifetime of the stored value; the
// bytes, URL, list and map forms below do the same.
template <> struct PropertyListValue<std::string> {
    static std::optional<std::string> from(const Value& value) {
        if (const auto* text = value.asString()) return *text;
        return std::nullopt;
    }
    static Value to(std::string value) { return Value(std::move(value)); }
};
template <> struct PropertyListValue<std::int64_t> {
    static std::optional<std::int64_t> from(const Value& value) { return value.asInteger(); }
    static Value to(std::int64_t value) { return Value(value); }
};
// An integer reads as a double too, as stored numbers do.
template <> struct PropertyListValue<double> {
    static std::optional<double> from(const Value& value) { return value.asDouble(); }
    static Value to(double value) { return Value(value); }
};
template <> struct PropertyListValue<bool> {
    static std::optional<bool> from(const Value& value) { return value.asBool(); }
    static Value to(bool value) { return Value(value); }
};
template <> struct PropertyListValue<Bytes> {
    static std::optional<Bytes> from(const Value& value) {
        if (const auto* bytes = value.asBytes()) return *bytes;
        return std::nullopt;
    }
    static Value to(Bytes value) { return Value(std::move(value)); }
};
template <> struct PropertyListValue<URL> {
    static std::optional<URL> from(const Value& value) {
        if (const auto* url = value.asURL()) return *url;
        return std::nullopt;
    }
    static Value to(URL value) { return Value(std::move(value)); }
};
// Elements stay dynamic and are not checked; the list of texts further down is the form that
// checks them.
template <> struct PropertyListValue<ValueList> {
    static std::optional<ValueList> from(const Value& value) {
        if (const auto* list = value.asList()) return *list;
        return std::nullopt;
    }
    static Value to(ValueList value) { return Value(std::move(value)); }
};
template <> struct PropertyListValue<ValueMap> {
    static std::optional<ValueMap> from(const Value& value) {
        if (const auto* map = value.asMap()) return *map;
        return std::nullopt;
    }
    static Value to(ValueMap value) { return Value(std::move(value)); }
};
// A list of texts: a stored list whose elements are all texts.
template <> struct PropertyListValue<std::vector<std::string>> {
    static std::optional<std::vector<std::string>> from(const Value& value) {
        const auto* list = value.asList();
        if (!list) return std::nullopt;
        // All or nothing: ["a", "b"] gives both texts, while ["a", 1] gives absent rather than a
        // shortened list. An empty list gives an empty vector, which differs from absent.
        std::vector<std::string> texts;
        for (const auto& element : *list) {
            const auto* text = element.asString();
            if (!text) return std::nullopt;
            texts.push_back(*text);
        }
        return texts;
    }
    static Value to(const std::vector<std::string>& value) {
        // The range constructor makes one Value from each text.
        ValueList list(value.begin(), value.end());
        return Value(std::move(list));
    }
};

// Dates are named apart because they have no PropertyListValue. The match is on the exact type:
// std::int64_t qualifies, while a 32-bit int does not, as its PropertyListValue is declared but
// never defined.
template <typename T>
concept PropertyListType = std::same_as<T, UserDefaults::Date> || requires(const Value& value, T typed) {
    { PropertyListValue<T>::from(value) } -> std::same_as<std::optional<T>>;
    { PropertyListValue<T>::to(std::move(typed)) } -> std::same_as<Value>;
};

// The entry under the key when it is of type T (dates included).
template <PropertyListType T> std::optional<T> readPropertyList(const UserDefaults& store, std::string_view key) {
    if constexpr (std::is_same_v<T, UserDefaults::Date>) {
        return store.date(key);
    } else {
        auto value = store.object(key);
        // A missing key and an entry of another kind both come back as absent, so a caller cannot
        // tell them apart from the result.
        if (!value) return std::nullopt;
        // A date reads as its text; only a date-typed read gets it as a date.
        if (store.date(key)) return std::nullopt;
        return PropertyListValue<T>::from(*value);
    }
}

// Dates must go through setDate(), since the read side recognises them by store.date(). Errors of
// the store are returned as they are.
template <PropertyListType T> Expected<void> writePropertyList(UserDefaults& store, std::string_view key, T value) {
    if constexpr (std::is_same_v<T, UserDefaults::Date>)
        return store.setDate(key, value);
    else
        return store.set(key, PropertyListValue<T>::to(std::move(value)));
}

} // namespace kolvane
