#pragma once
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kolvane {

// The type names that decoding errors quote.
namespace DecodingType {
inline constexpr std::string_view text = "String";
inline constexpr std::string_view integer = "Int";
inline constexpr std::string_view boolean = "Bool";
inline constexpr std::string_view number = "Double";
inline constexpr std::string_view url = "URL";
inline constexpr std::string_view data = "Data";
inline constexpr std::string_view list = "Array<Any>";
inline constexpr std::string_view map = "Dictionary<String, Any>";
} // namespace DecodingType

class KeyedReader;

// One value being decoded, with the coding path that leads to it. Records read
// themselves through it: a null where a value is required fails with "value
// not found", a value of another JSON type with "type mismatch", a value that
// cannot be what it claims (a number too big for an integer, a bad URL or
// Base64 text) with "data corrupted"; every error carries the coding path.
// A reader refers to the value it reads: keep the value alive while reading.
class ValueReader {
  public:
    explicit ValueReader(const Value& value, CodingPath path = {}) : value_(&value), path_(std::move(path)) {}

    const Value& value() const { return *value_; }
    const CodingPath& codingPath() const { return path_; }

    Expected<std::string> text() const;
    // An integer, or a double with an integral value within 64-bit range.
    Expected<std::int64_t> integer() const;
    Expected<bool> boolean() const;
    // An integer or a double.
    Expected<double> number() const;
    // A URL value, or a text that parses as a URL.
    Expected<URL> url() const;
    // Bytes, or Base64 text.
    Expected<Bytes> data() const;
    Expected<KeyedReader> keyed() const;

    // Each element read through element(const ValueReader&) -> Expected<T>, with
    // its index on the coding path; the first failure ends the read.
    template <typename F> auto list(F&& element) const;
    // Each entry read through element(const ValueReader&) -> Expected<T>, with its key on the path.
    template <typename F> auto map(F&& element) const;

    // Errors at this value's coding path.
    ErrorPtr typeMismatch(std::string_view typeName) const;
    ErrorPtr dataCorrupted(std::string description) const;
    // "value not found" for null, "type mismatch" for any other value.
    ErrorPtr wrongValue(std::string_view typeName) const;

  private:
    CodingPath appending(CodingKey key) const;

    const Value* value_;
    CodingPath path_;
};

// A record being decoded: a map read key by key. Required reads fail with "key
// not found" for a missing key; optional reads give absent for a missing key
// and for null, and still fail on a value of the wrong type. Keys that the
// record does not read are ignored.
class KeyedReader {
  public:
    // Fails with a type mismatch when the value is not a map.
    static Expected<KeyedReader> make(const Value& value, CodingPath path = {});

    const ValueMap& entries() const { return *map_; }
    const CodingPath& codingPath() const { return path_; }
    // Whether the key is there, even with null.
    bool contains(std::string_view key) const { return map_->find(key) != map_->end(); }

    // The value under the key, null included; "key not found" when it is missing.
    Expected<ValueReader> required(std::string_view key) const;
    // The value under the key; absent when it is missing or null.
    std::optional<ValueReader> optional(std::string_view key) const;

    Expected<std::string> text(std::string_view key) const;
    Expected<std::optional<std::string>> optionalText(std::string_view key) const;
    Expected<std::int64_t> integer(std::string_view key) const;
    Expected<std::optional<std::int64_t>> optionalInteger(std::string_view key) const;
    Expected<bool> boolean(std::string_view key) const;
    Expected<std::optional<bool>> optionalBoolean(std::string_view key) const;
    Expected<double> number(std::string_view key) const;
    Expected<std::optional<double>> optionalNumber(std::string_view key) const;
    Expected<URL> url(std::string_view key) const;
    Expected<std::optional<URL>> optionalURL(std::string_view key) const;
    Expected<Bytes> data(std::string_view key) const;
    Expected<std::optional<Bytes>> optionalData(std::string_view key) const;
    Expected<KeyedReader> nested(std::string_view key) const;
    Expected<std::optional<KeyedReader>> optionalNested(std::string_view key) const;
    Expected<std::vector<std::string>> textList(std::string_view key) const;
    Expected<std::optional<std::vector<std::string>>> optionalTextList(std::string_view key) const;

    // A value read through read(const ValueReader&) -> Expected<T>.
    template <typename F> auto decode(std::string_view key, F&& read) const;
    template <typename F> auto optionalDecode(std::string_view key, F&& read) const;
    // A list whose elements are read through element(const ValueReader&) -> Expected<T>.
    template <typename F> auto list(std::string_view key, F&& element) const;
    template <typename F> auto optionalList(std::string_view key, F&& element) const;
    // A map whose values are read through element(const ValueReader&) -> Expected<T>.
    template <typename F> auto map(std::string_view key, F&& element) const;
    template <typename F> auto optionalMap(std::string_view key, F&& element) const;

  private:
    KeyedReader(const ValueMap& map, CodingPath path) : map_(&map), path_(std::move(path)) {}

    const ValueMap* map_;
    CodingPath path_;
};

// Parses JSON text and reads the document through read(const ValueReader&) -> Expected<T>.
template <typename F> auto decodeJSON(std::string_view text, F&& read) -> std::invoke_result_t<F, const ValueReader&> {
    auto value = Value::fromJSON(text);
    if (!value) return std::unexpected(value.error());
    return read(ValueReader(*value));
}

// MARK: Templates

namespace detail {
template <typename F> using DecodedType = typename std::invoke_result_t<F, const ValueReader&>::value_type;
}

template <typename F> auto ValueReader::list(F&& element) const {
    using T = detail::DecodedType<F>;
    using Result = Expected<std::vector<T>>;
    const auto* list = value_->asList();
    if (!list) return Result(std::unexpected(wrongValue(DecodingType::list)));
    std::vector<T> result;
    result.reserve(list->size());
    for (std::size_t index = 0; index < list->size(); ++index) {
        auto decoded = element(ValueReader((*list)[index], appending(CodingKey::index(static_cast<int>(index)))));
        if (!decoded) return Result(std::unexpected(decoded.error()));
        result.push_back(std::move(*decoded));
    }
    return Result(std::move(result));
}

template <typename F> auto ValueReader::map(F&& element) const {
    using T = detail::DecodedType<F>;
    using Result = Expected<std::map<std::string, T, std::less<>>>;
    const auto* map = value_->asMap();
    if (!map) return Result(std::unexpected(wrongValue(DecodingType::map)));
    std::map<std::string, T, std::less<>> result;
    for (const auto& [key, entry] : *map) {
        auto decoded = element(ValueReader(entry, appending(CodingKey::key(key))));
        if (!decoded) return Result(std::unexpected(decoded.error()));
        result.emplace(key, std::move(*decoded));
    }
    return Result(std::move(result));
}

template <typename F> auto KeyedReader::decode(std::string_view key, F&& read) const {
    using Result = std::invoke_result_t<F, const ValueReader&>;
    auto reader = required(key);
    if (!reader) return Result(std::unexpected(reader.error()));
    return Result(read(*reader));
}

template <typename F> auto KeyedReader::optionalDecode(std::string_view key, F&& read) const {
    using Result = Expected<std::optional<detail::DecodedType<F>>>;
    auto reader = optional(key);
    if (!reader) return Result(std::nullopt);
    auto decoded = read(*reader);
    if (!decoded) return Result(std::unexpected(decoded.error()));
    return Result(std::move(*decoded));
}

template <typename F> auto KeyedReader::list(std::string_view key, F&& element) const {
    return decode(key, [&](const ValueReader& reader) { return reader.list(element); });
}

template <typename F> auto KeyedReader::optionalList(std::string_view key, F&& element) const {
    return optionalDecode(key, [&](const ValueReader& reader) { return reader.list(element); });
}

template <typename F> auto KeyedReader::map(std::string_view key, F&& element) const {
    return decode(key, [&](const ValueReader& reader) { return reader.map(element); });
}

template <typename F> auto KeyedReader::optionalMap(std::string_view key, F&& element) const {
    return optionalDecode(key, [&](const ValueReader& reader) { return reader.map(element); });
}

} // namespace kolvane
