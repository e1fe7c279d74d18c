#pragma once
#include "Platform/Foundation/Value.hpp"

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// The element at a position from 0, or absent when the position lies outside the collection.
template <typename Collection>
auto subscript(const Collection& collection, std::ptrdiff_t safe)
    -> std::optional<std::remove_cvref_t<decltype(*std::begin(collection))>> {
    if (safe < 0 || static_cast<std::size_t>(safe) >= std::size(collection)) return std::nullopt;
    return *std::next(std::begin(collection), safe);
}

// Sets one property of every element (shared objects) to the value, in order. The property is a
// data-member pointer or a callable that takes an element and the value.
template <typename Collection, typename Property, typename V>
void setEach(const Collection& collection, Property&& property, const V& value) {
    for (const auto& element : collection) {
        if constexpr (std::is_member_object_pointer_v<std::remove_cvref_t<Property>>)
            (*element).*property = value;
        else
            std::invoke(property, *element, value);
    }
}

// The present values, in order.
template <typename T> std::vector<T> compact(const std::vector<std::optional<T>>& elements) {
    std::vector<T> result;
    for (const auto& element : elements) {
        if (element) result.push_back(*element);
    }
    return result;
}

// Pretty-printed JSON of the list or map, slashes unescaped. A value JSON cannot hold
// (a number that is not finite) prints "json serialization error: " and the error's
// description on standard output, and gives "{}".
std::string prettyJSONString(const ValueList& collection);
std::string prettyJSONString(const ValueMap& collection);

} // namespace kolvane
