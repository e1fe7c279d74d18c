/*
 * Turns a loosely typed value tree into C++ types and reports where a read went wrong. A
 * ValueReader checks one value against the type asked for; a KeyedReader looks a key up in a map
 * and passes the entry to a ValueReader for that check. Each step down copies the path and adds
 * its own key or index, so an error names the route from where reading began. Both readers only
 * point into the tree, which has to outlive them.
 */
#include "Platform/Foundation/ValueDecoder.hpp"

#include "Platform/Foundation/Base64.hpp"

#include <cmath>

namespace kolvane {
namespace {

// What a type mismatch says it found instead.
std::string_view foundText(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null:
        return "null";
    case Value::Kind::boolean:
        return "a boolean";
    case Value::Kind::integer:
    case Value::Kind::number:
        return "a number";
    case Value::Kind::string:
        return "a string";
    case Value::Kind::bytes:
        return "data";
    case Value::Kind::url:
        return "a URL";
    case Value::Kind::list:
        return "an array";
    case Value::Kind::map:
        return "a dictionary";
    }
    return "a value";
}

// 2^63: the first double beyond the 64-bit signed range.
constexpr double kIntegerLimit = 9223372036854775808.0;

// required() has already put the key on the path, so a failure inside read names it. A null entry
// counts as found here and is left for read to refuse.
template <typename T, typename Read>
Expected<T> requiredRead(const KeyedReader& reader, std::string_view key, Read read) {
    auto value = reader.required(key);
    if (!value) return std::unexpected(value.error());
    return read(*value);
}

// There are three outcomes. With integer() as read, a missing key or null gives an empty optional,
// 7 gives an optional holding 7, and a text gives a type mismatch error.
template <typename T, typename Read>
Expected<std::optional<T>> optionalRead(const KeyedReader& reader, std::string_view key, Read read) {
    auto value = reader.optional(key);
    if (!value) return std::optional<T>();
    auto result = read(*value);
    if (!result) return std::unexpected(result.error());
    return std::optional<T>(std::move(*result));
}

} // namespace

// Works on a copy, so one reader can build the path of each element in turn: from [a], index 0
// gives [a, 0] and index 1 gives [a, 1], not [a, 0, 1].
CodingPath ValueReader::appending(CodingKey key) const {
    auto path = path_;
    path.push_back(std::move(key));
    return path;
}

ErrorPtr ValueReader::typeMismatch(std::string_view typeName) const {
    return DecodingError::typeMismatch(std::string(typeName), path_,
                                       DecodingText::typeMismatch(typeName, foundText(*value_)));
}

ErrorPtr ValueReader::dataCorrupted(std::string description) const {
    return DecodingError::dataCorrupted(path_, std::move(description));
}

ErrorPtr ValueReader::wrongValue(std::string_view typeName) const {
    if (value_->isNull()) return DecodingError::valueNotFound(std::string(typeName), path_);
    return typeMismatch(typeName);
}

Expected<std::string> ValueReader::text() const {
    if (const auto* text = value_->asString()) return *text;
    return std::unexpected(wrongValue(DecodingType::text));
}

Expected<std::int64_t> ValueReader::integer() const {
    if (auto integer = value_->asInteger()) return *integer;
    if (value_->isDouble()) {
        double number = *value_->asDouble();
        // The range is open at the top because 2^63 itself does not fit, while -2^63 does. Casting
        // a double outside it is undefined, so the test must come before the cast. 3.0 gives 3;
        // 3.5 fails on trunc, NaN because it equals nothing, and infinity on the range.
        if (std::trunc(number) == number && number >= -kIntegerLimit && number < kIntegerLimit)
            return static_cast<std::int64_t>(number);
        return std::unexpected(dataCorrupted(DecodingText::numberDoesNotFit(value_->description(), "Int")));
    }
    return std::unexpected(wrongValue(DecodingType::integer));
}

Expected<bool> ValueReader::boolean() const {
    if (auto boolean = value_->asBool()) return *boolean;
    return std::unexpected(wrongValue(DecodingType::boolean));
}

Expected<double> ValueReader::number() const {
    if (auto number = value_->asDouble()) return *number;
    return std::unexpected(wrongValue(DecodingType::number));
}

Expected<URL> ValueReader::url() const {
    if (const auto* url = value_->asURL()) return *url;
    if (const auto* text = value_->asString()) {
        // Text is an accepted kind here, so one that does not parse counts as corrupted data;
        // wrongValue() below is left for the other kinds.
        if (auto url = URL::parse(*text)) return std::move(*url);
        return std::unexpected(dataCorrupted(std::string(DecodingText::invalidURL)));
    }
    return std::unexpected(wrongValue(DecodingType::url));
}

Expected<Bytes> ValueReader::data() const {
    if (const auto* bytes = value_->asBytes()) return *bytes;
    if (const auto* text = value_->asString()) {
        if (auto bytes = base64Decoded(*text)) return std::move(*bytes);
        return std::unexpected(dataCorrupted(std::string(DecodingText::invalidBase64)));
    }
    return std::unexpected(wrongValue(DecodingType::data));
}

// The new reader points at the map inside the value, so it may outlive this ValueReader but not
// the value.
Expected<KeyedReader> ValueReader::keyed() const {
    return KeyedReader::make(*value_, path_);
}

Expected<KeyedReader> KeyedReader::make(const Value& value, CodingPath path) {
    if (const auto* map = value.asMap()) return KeyedReader(*map, std::move(path));
    // The temporary reader is built just to reuse wrongValue(), so null fails with value not found
    // and another non-map with type mismatch.
    return std::unexpected(ValueReader(value, std::move(path)).wrongValue(DecodingType::map));
}

Expected<ValueReader> KeyedReader::required(std::string_view key) const {
    auto found = map_->find(key);
    // The error's path stops at the map that lacks the key: with b missing under a, it has key b
    // and path [a], whereas a b of the wrong type is reported at [a, b].
    if (found == map_->end()) return std::unexpected(DecodingError::keyNotFound(CodingKey::key(key), path_));
    auto path = path_;
    path.push_back(CodingKey::key(key));
    return ValueReader(found->second, std::move(path));
}

std::optional<ValueReader> KeyedReader::optional(std::string_view key) const {
    auto found = map_->find(key);
    if (found == map_->end() || found->second.isNull()) return std::nullopt;
    auto path = path_;
    path.push_back(CodingKey::key(key));
    return ValueReader(found->second, std::move(path));
}

// clang-format off
Expected<std::string> KeyedReader::text(std::string_view key) const { return requiredRead<std::string>(*this, key, [](const ValueReader& r) { return r.text(); }); }
Expected<std::optional<std::string>> KeyedReader::optionalText(std::string_view key) const { return optionalRead<std::string>(*this, key, [](const ValueReader& r) { return r.text(); }); }
Expected<std::int64_t> KeyedReader::integer(std::string_view key) const { return requiredRead<std::int64_t>(*this, key, [](const ValueReader& r) { return r.integer(); }); }
Expected<std::optional<std::int64_t>> KeyedReader::optionalInteger(std::string_view key) const { return optionalRead<std::int64_t>(*this, key, [](const ValueReader& r) { return r.integer(); }); }
Expected<bool> KeyedReader::boolean(std::string_view key) const { return requiredRead<bool>(*this, key, [](const ValueReader& r) { return r.boolean(); }); }
Expected<std::optional<bool>> KeyedReader::optionalBoolean(std::string_view key) const { return optionalRead<bool>(*this, key, [](const ValueReader& r) { return r.boolean(); }); }
Expected<double> KeyedReader::number(std::string_view key) const { return requiredRead<double>(*this, key, [](const ValueReader& r) { return r.number(); }); }
Expected<std::optional<double>> KeyedReader::optionalNumber(std::string_view key) const { return optionalRead<double>(*this, key, [](const ValueReader& r) { return r.number(); }); }
Expected<URL> KeyedReader::url(std::string_view key) const { return requiredRead<URL>(*this, key, [](const ValueReader& r) { return r.url(); }); }
Expected<std::optional<URL>> KeyedReader::optionalURL(std::string_view key) const { return optionalRead<URL>(*this, key, [](const ValueReader& r) { return r.url(); }); }
Expected<Bytes> KeyedReader::data(std::string_view key) const { return requiredRead<Bytes>(*this, key, [](const ValueReader& r) { return r.data(); }); }
Expected<std::optional<Bytes>> KeyedReader::optionalData(std::string_view key) const { return optionalRead<Bytes>(*this, key, [](const ValueReader& r) { return r.data(); }); }
Expected<KeyedReader> KeyedReader::nested(std::string_view key) const { return requiredRead<KeyedReader>(*this, key, [](const ValueReader& r) { return r.keyed(); }); }
// An entry that is neither null nor a map still fails, so a malformed section is not mistaken for
// an absent one.
Expected<std::optional<KeyedReader>> KeyedReader::optionalNested(std::string_view key) const { return optionalRead<KeyedReader>(*this, key, [](const ValueReader& r) { return r.keyed(); }); }
// clang-format on

namespace {
// One element that is not a text fails the whole list: for ["x", 5] under tags, the error is a
// type mismatch at [tags, 1].
Expected<std::vector<std::string>> readTexts(const ValueReader& reader) {
    return reader.list([](const ValueReader& element) { return element.text(); });
}
} // namespace

Expected<std::vector<std::string>> KeyedReader::textList(std::string_view key) const {
    return requiredRead<std::vector<std::string>>(*this, key, readTexts);
}

// Absent and empty stay distinct: a missing key or null gives an empty optional, an empty list an
// optional holding an empty vector.
Expected<std::optional<std::vector<std::string>>> KeyedReader::optionalTextList(std::string_view key) const {
    return optionalRead<std::vector<std::string>>(*this, key, readTexts);
}

} // namespace kolvane
