#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/URL.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kolvane {

class Value;
using ValueList = std::vector<Value>;
// Keys in byte order.
using ValueMap = std::map<std::string, Value, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

// The one dynamic value of everything that crosses the process boundary, the
// JavaScript bridge and view trees. Absent is `std::optional<Value>` empty and
// never the same as null.
class Value {
  public:
    enum class Kind { null, boolean, integer, number, string, bytes, url, list, map };

    // How deeply a value may nest, counting the outermost list or map as one
    // level: what JSON text and the JavaScript bridge accept.
    static constexpr std::size_t kMaximumDepth = 256;

    Value() = default; // null
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    Value(int value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(std::int64_t value) : storage_(value) {}
    Value(std::uint32_t value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(double value) : storage_(value) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(Bytes value) : storage_(std::move(value)) {}
    Value(URL value) : storage_(std::move(value)) {}
    Value(ValueList value) : storage_(std::move(value)) {}
    Value(ValueMap value) : storage_(MapBox(std::move(value))) {}

    // A list or map already written as CBOR, byte for byte what toCBOR writes of
    // it (keys in byte order, texts valid UTF-8), with what a strict writer
    // counts of it: a large view tree read from JavaScript goes to the wire
    // without being built as a tree of values first.
    struct Encoded {
        Bytes cbor;
        Kind kind = Kind::list;
        // Every value and map key inside, itself included.
        std::size_t items = 1;
        // Levels of lists and maps, itself counting one.
        std::size_t depth = 1;
    };
    // Reads exactly as the value it stands for (kind, asList, asMap, equality,
    // JSON and description); it is decoded once, on the first such read, and a
    // change through asList() or asMap() makes it an ordinary value. The writers
    // of CBOR copy its bytes. The caller vouches for the bytes and the counts.
    static Value fromEncoded(Encoded encoded);
    // The CBOR this value was made from, while it is one made by fromEncoded.
    const Encoded* asEncoded() const;

    // A JavaScript number: an integer when integral and within ±2^53, else a double.
    static Value fromNumber(double number);

    Kind kind() const {
        const auto index = storage_.index();
        return index < kEncodedIndex ? static_cast<Kind>(index) : encodedKind();
    }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isInteger() const { return kind() == Kind::integer; }
    bool isDouble() const { return kind() == Kind::number; }
    // An integer or a double; never a boolean.
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return kind() == Kind::string; }
    bool isBytes() const { return kind() == Kind::bytes; }
    bool isURL() const { return kind() == Kind::url; }
    bool isList() const { return kind() == Kind::list; }
    bool isMap() const { return kind() == Kind::map; }

    // Typed reads: absent (or null pointers) when the value is of another kind.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    // An integer or a double, as a double.
    std::optional<double> asDouble() const;
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    std::string* asString() { return std::get_if<std::string>(&storage_); }
    const Bytes* asBytes() const { return std::get_if<Bytes>(&storage_); }
    const URL* asURL() const { return std::get_if<URL>(&storage_); }
    const ValueList* asList() const {
        if (const auto* list = std::get_if<ValueList>(&storage_)) return list;
        return storage_.index() == kEncodedIndex ? decoded().asList() : nullptr;
    }
    ValueList* asList() {
        if (storage_.index() == kEncodedIndex) materialize();
        return std::get_if<ValueList>(&storage_);
    }
    const ValueMap* asMap() const {
        if (const auto* box = std::get_if<MapBox>(&storage_)) return &box->get();
        return storage_.index() == kEncodedIndex ? decoded().asMap() : nullptr;
    }
    ValueMap* asMap() {
        if (storage_.index() == kEncodedIndex) materialize();
        auto* box = std::get_if<MapBox>(&storage_);
        return box ? &box->get() : nullptr;
    }

    // Map member lookup; nullptr when this is not a map or the key is missing.
    const Value* find(std::string_view key) const;

    // The printed form used inside error texts:
    // ["key": "text", "list": ["a"], "n": 1], [:] and [] when empty, keys in
    // byte order. Texts and keys print in double quotes with \" \\ \n \r \t
    // and \u{1B} escapes; integers plainly; doubles as the shortest text that
    // reads back the same, always with a "." or an exponent (1.5, 2.0, 1e+300,
    // nan, inf); booleans as true and false; null as nil; bytes as their count
    // ("3 bytes"); URLs as their absolute string, unquoted.
    std::string description() const;

    // JSON text, keys in byte order. Bytes encode as Base64 text and URLs as
    // their absolute string; non-finite doubles as null; invalid UTF-8 in a
    // text as U+FFFD.
    std::string toJSON(bool pretty = false) const;
    // Any JSON value. Digits alone stay an exact integer where 64 bits hold it;
    // other numbers are integers when integral and within ±2^53 (1.0, 1e3), else
    // doubles. Of a repeated key the last wins. Nesting deeper than kMaximumDepth,
    // like any malformed text, fails with a corrupted-data DecodingError.
    static Expected<Value> fromJSON(std::string_view text);

    // CBOR, the wire form between the processes. Bytes stay a byte string;
    // URLs travel as tag 32 over their absolute string; integers as CBOR
    // integers and doubles always as 64-bit floats, so both keep their kind;
    // maps have text keys in byte order. The reader is strict: definite
    // lengths, text keys without repeats, valid UTF-8, tag 32 only, 16-, 32- and
    // 64-bit floats (read as doubles), integers within 64-bit signed range, at
    // most `maximumDepth` levels, at most `maximumItems` items (every value and
    // every map key counts one), no trailing bytes; every length is checked
    // against the data and the item budget before anything is allocated.
    // Anything else fails with a corrupted-data DecodingError; hostile input
    // never crashes.
    //
    // toCBOR writes whatever the value holds, also what the reader refuses;
    // toStrictCBOR fails instead (a text, key or URL that is not UTF-8, nesting
    // deeper than `maximumDepth`, more than `maximumItems` items), so that what
    // it writes always reads back.
    static constexpr std::size_t kUnlimitedItems = static_cast<std::size_t>(-1);
    Bytes toCBOR() const;
    Expected<Bytes> toStrictCBOR(std::size_t maximumDepth = kMaximumDepth,
                                 std::size_t maximumItems = kUnlimitedItems) const;
    static Expected<Value> fromCBOR(const std::uint8_t* data, std::size_t size,
                                    std::size_t maximumDepth = kMaximumDepth,
                                    std::size_t maximumItems = kUnlimitedItems);
    // The same, leaving the large lists and maps at one depth encoded: each list
    // or map `depth` levels below the top (its members are at depth 1) whose
    // bytes are at least `minimumBytes` and exactly what toCBOR writes of it is
    // checked as strictly as the rest, then kept as fromEncoded keeps a value and
    // decoded when first read. A reader that takes such a value apart as it
    // reads (a large view tree) need not build it as a tree of values first.
    struct Laziness {
        std::size_t depth = 1;
        std::size_t minimumBytes = 64 * 1024;
    };
    static Expected<Value> fromCBOR(const std::uint8_t* data, std::size_t size, std::size_t maximumDepth,
                                    std::size_t maximumItems, Laziness laziness);
    static Expected<Value> fromCBOR(const Bytes& data, std::size_t maximumDepth = kMaximumDepth,
                                    std::size_t maximumItems = kUnlimitedItems) {
        return fromCBOR(data.data(), data.size(), maximumDepth, maximumItems);
    }

    bool operator==(const Value& other) const;

  private:
    // A map lives behind a pointer: std::map takes 48 bytes, which would make
    // every value (each null or number of a long list too) 56 bytes instead of
    // 40. An empty map allocates nothing until it is changed; a moved-from one
    // reads as empty, as a moved-from std::map does.
    class MapBox {
      public:
        MapBox() = default;
        explicit MapBox(ValueMap&& map);
        MapBox(const MapBox& other);
        MapBox(MapBox&& other) noexcept;
        MapBox& operator=(const MapBox& other);
        MapBox& operator=(MapBox&& other) noexcept;
        ~MapBox();

        const ValueMap& get() const;
        ValueMap& get();
        bool operator==(const MapBox& other) const;

      private:
        std::unique_ptr<ValueMap> map_;
    };

    // An Encoded with the value it stands for, decoded when first read; shared by
    // the copies of a value, which never change it.
    struct EncodedState;
    class EncodedBox {
      public:
        explicit EncodedBox(Encoded encoded);
        const std::shared_ptr<const EncodedState>& state() const { return state_; }
        bool operator==(const EncodedBox& other) const;

      private:
        std::shared_ptr<const EncodedState> state_;
    };

    // After the kinds' own alternatives, which are in Kind's order.
    static constexpr std::size_t kEncodedIndex = 9;
    Kind encodedKind() const;
    const Value& decoded() const;
    // Replaces the encoded form by the value it stands for.
    void materialize();

    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Bytes, URL, ValueList, MapBox, EncodedBox>
        storage_;
};

} // namespace kolvane
