#include "Platform/Foundation/Value.hpp"

#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/CBORWriting.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/UTF8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>

namespace kolvane {
namespace {

// Deeper documents are refused: nesting that deep is never a real message, and
// decoding (and later destroying) it would recurse without bound.
constexpr std::size_t kMaxDepth = Value::kMaximumDepth;
constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53
constexpr std::uint64_t kURLTag = 32;

// A JSON parser's message without the input it quotes ("last read: '...'", "number overflow
// parsing '...'"): the text may be anything, a secret included, and such errors are logged.
std::string withoutQuotedInput(std::string message) {
    for (const std::string_view marker : {"; last read: '", " parsing '"}) {
        if (const auto at = message.find(marker); at != std::string::npos) message.erase(at);
    }
    return message;
}

ErrorPtr corrupted(std::string_view description, std::string detail) {
    return DecodingError::dataCorrupted({}, std::string(description),
                                        makeError("NSCocoaErrorDomain", 3840, std::move(detail)));
}

// MARK: Printed form

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char character : text) {
        switch (character) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f)
                out += fmt::format("\\u{{{:X}}}", static_cast<unsigned char>(character));
            else
                out += character;
        }
    }
    out += '"';
}

std::string doubleText(double number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A double always reads as one, so 2.0 never looks like the integer 2.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void appendDescription(std::string& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null:
        out += "nil";
        return;
    case Value::Kind::boolean:
        out += *value.asBool() ? "true" : "false";
        return;
    case Value::Kind::integer:
        out += std::to_string(*value.asInteger());
        return;
    case Value::Kind::number:
        out += doubleText(*value.asDouble());
        return;
    case Value::Kind::string:
        appendQuoted(out, *value.asString());
        return;
    case Value::Kind::bytes:
        out += fmt::format("{} bytes", value.asBytes()->size());
        return;
    case Value::Kind::url:
        out += value.asURL()->absoluteString();
        return;
    case Value::Kind::list: {
        out += '[';
        bool first = true;
        for (const auto& element : *value.asList()) {
            if (!first) out += ", ";
            first = false;
            appendDescription(out, element);
        }
        out += ']';
        return;
    }
    case Value::Kind::map: {
        const auto& map = *value.asMap();
        if (map.empty()) {
            out += "[:]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& [key, element] : map) {
            if (!first) out += ", ";
            first = false;
            appendQuoted(out, key);
            out += ": ";
            appendDescription(out, element);
        }
        out += ']';
        return;
    }
    }
}

// MARK: JSON

nlohmann::json toJSONValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null:
        return nullptr;
    case Value::Kind::boolean:
        return *value.asBool();
    case Value::Kind::integer:
        return *value.asInteger();
    case Value::Kind::number:
        return *value.asDouble();
    case Value::Kind::string:
        return *value.asString();
    case Value::Kind::bytes:
        return base64Encoded(*value.asBytes());
    case Value::Kind::url:
        return value.asURL()->absoluteString();
    case Value::Kind::list: {
        auto array = nlohmann::json::array();
        for (const auto& element : *value.asList())
            array.push_back(toJSONValue(element));
        return array;
    }
    case Value::Kind::map: {
        auto object = nlohmann::json::object();
        for (const auto& [key, element] : *value.asMap())
            object[key] = toJSONValue(element);
        return object;
    }
    }
    return nullptr;
}

// Builds the Value straight from the parser's events, refusing documents nested too deeply.
class JSONBuilder {
  public:
    using json = nlohmann::json;

    bool null() { return add(Value()); }
    bool boolean(bool value) { return add(Value(value)); }
    // Integers written as such in the text stay exact wherever 64 bits hold
    // them; only those beyond become doubles.
    bool number_integer(json::number_integer_t value) { return add(Value(static_cast<std::int64_t>(value))); }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Value::fromNumber(static_cast<double>(value)));
        return add(Value(static_cast<std::int64_t>(value)));
    }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(Value::fromNumber(value)); }
    bool string(json::string_t& value) { return add(Value(std::move(value))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value(ValueMap())); }
    bool key(json::string_t& key) {
        stack_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(ValueList())); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
        error_ = withoutQuotedInput(exception.what());
        return false;
    }

    Value takeRoot() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    struct Frame {
        Value container;
        std::string key;
    };

    bool add(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        auto& frame = stack_.back();
        if (auto* list = frame.container.asList())
            list->push_back(std::move(value));
        else
            frame.container.asMap()->insert_or_assign(std::move(frame.key), std::move(value));
        return true;
    }
    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            error_ = fmt::format("nesting deeper than {} levels", kMaxDepth);
            return false;
        }
        stack_.push_back({std::move(container), {}});
        return true;
    }
    bool close() {
        auto container = std::move(stack_.back().container);
        stack_.pop_back();
        return add(std::move(container));
    }

    std::vector<Frame> stack_;
    Value root_;
    std::string error_;
};

// MARK: CBOR

// True when the bytes hold no byte above 0x7f: nearly every text of a message,
// checked eight bytes at a time before the full UTF-8 check is needed.
bool isASCII(const std::uint8_t* bytes, std::size_t size) {
    std::size_t index = 0;
    for (; index + 8 <= size; index += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + index, sizeof word);
        if (word & 0x8080808080808080u) return false;
    }
    for (; index < size; ++index)
        if (bytes[index] & 0x80) return false;
    return true;
}

// Writes the CBOR of a value. A strict writer refuses what the reader below
// refuses (text that is not UTF-8, nesting deeper than its limit, more items
// than its budget) and stops at the first such item; the caller then discards
// what was written.
class CBORWriter {
  public:
    struct Limits {
        std::size_t depth;
        std::size_t items;
    };
    // A writer without limits writes everything.
    CBORWriter(Bytes& out, std::optional<Limits> strict) : out_(out), strict_(strict) {}

    // False when the strict writer refused the value; problem() says why.
    bool write(const Value& value, std::size_t depth = 0) {
        // Counted as the value it stands for: its deepest list or map and all its items.
        if (const auto* encoded = value.asEncoded()) {
            if (!enter(depth + encoded->depth - 1) || !count(encoded->items)) return false;
            out_.insert(out_.end(), encoded->cbor.begin(), encoded->cbor.end());
            return true;
        }
        if (!count(1)) return false;
        switch (value.kind()) {
        case Value::Kind::null:
            out_.push_back(0xf6);
            return true;
        case Value::Kind::boolean:
            out_.push_back(*value.asBool() ? 0xf5 : 0xf4);
            return true;
        case Value::Kind::integer:
            cbor::appendInteger(out_, *value.asInteger());
            return true;
        case Value::Kind::number:
            cbor::appendDouble(out_, *value.asDouble());
            return true;
        case Value::Kind::string:
            return text(*value.asString());
        case Value::Kind::bytes: {
            const auto& bytes = *value.asBytes();
            cbor::appendHead(out_, cbor::kByteString, bytes.size());
            out_.insert(out_.end(), bytes.begin(), bytes.end());
            return true;
        }
        case Value::Kind::url:
            cbor::appendHead(out_, cbor::kTag, kURLTag);
            return text(value.asURL()->absoluteString());
        case Value::Kind::list:
            if (!enter(depth) || !fits(value.asList()->size())) return false;
            cbor::appendHead(out_, cbor::kList, value.asList()->size());
            for (const auto& element : *value.asList())
                if (!write(element, depth + 1)) return false;
            return true;
        case Value::Kind::map:
            if (!enter(depth) || !fits(2 * value.asMap()->size())) return false;
            cbor::appendHead(out_, cbor::kMap, value.asMap()->size());
            for (const auto& [key, element] : *value.asMap()) {
                if (!count(1) || !text(key) || !write(element, depth + 1)) return false;
            }
            return true;
        }
        return true;
    }

    const std::string& problem() const { return problem_; }

  private:
    bool text(std::string_view text) {
        if (strict_ && !isASCII(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
            !isValidUTF8(text)) {
            problem_ = "Cannot encode text that is not UTF-8";
            return false;
        }
        cbor::appendHead(out_, cbor::kText, text.size());
        out_.insert(out_.end(), text.begin(), text.end());
        return true;
    }
    // A list or map at this depth; the reader refuses one at its limit.
    bool enter(std::size_t depth) {
        if (!strict_ || depth < strict_->depth) return true;
        problem_ = fmt::format("Cannot encode a value nested deeper than {} levels", strict_->depth);
        return false;
    }
    // Whether `more` items still fit the budget; a long list is refused before its elements are written.
    bool fits(std::size_t more) {
        if (!strict_ || more <= strict_->items - items_) return true;
        return tooMany();
    }
    bool count(std::size_t more) {
        if (!fits(more)) return false;
        items_ += more;
        return true;
    }
    bool tooMany() {
        problem_ = fmt::format("Cannot encode a value of more than {} items", strict_->items);
        return false;
    }

    Bytes& out_;
    const std::optional<Limits> strict_;
    // Items written so far: every value and every map key.
    std::size_t items_ = 0;
    std::string problem_;
};

// A strict reader of the CBOR that the writer above makes: definite lengths,
// text keys, tag 32 only, no trailing bytes. Every length is checked against
// the bytes that are left before anything is allocated. Values are decoded
// straight into their place in the tree (list elements and map entries), so
// that nothing is moved or searched again on the way up; keys in byte order,
// as the writer sends them, each go to the end of their map without a search.
//
// With laziness, a list or map at the lazy depth is first only checked, by the
// same code that decodes (so a fault fails with the same words at the same
// byte); when it is large and written exactly as toCBOR writes it, its bytes
// stay encoded, else it is read again and decoded.
class CBORReader {
  public:
    CBORReader(const std::uint8_t* data, std::size_t size, std::size_t maximumDepth, std::size_t maximumItems,
               std::optional<Value::Laziness> laziness = std::nullopt)
        : data_(data), size_(size), maximumDepth_(maximumDepth), maximumItems_(maximumItems), laziness_(laziness) {}

    Expected<Value> readDocument() {
        Value value;
        if (!count(1) || !read(&value, 0)) return std::unexpected(corrupted(DecodingText::invalidCBOR, error_));
        if (offset_ != size_)
            return std::unexpected(corrupted(DecodingText::invalidCBOR, fmt::format("extra data at byte {}", offset_)));
        return value;
    }

  private:
    bool fail(std::string_view message) {
        if (error_.empty()) error_ = fmt::format("{} at byte {}", message, offset_);
        return false;
    }

    // Counts `more` items against the budget. A list or map claims all of its
    // elements at its head, so that one too long for the budget is refused
    // before anything is reserved or decoded.
    bool count(std::size_t more) {
        if (more > maximumItems_ - items_) return fail(fmt::format("more than {} items", maximumItems_));
        items_ += more;
        return true;
    }

    bool readArgument(std::uint8_t additional, std::uint64_t& argument) {
        if (additional < 24) {
            argument = additional;
            return true;
        }
        if (additional > 27) return fail(additional == 31 ? "indefinite length" : "reserved additional information");
        std::size_t bytes = std::size_t{1} << (additional - 24);
        if (size_ - offset_ < bytes) return fail("unexpected end of data");
        argument = 0;
        for (std::size_t index = 0; index < bytes; ++index)
            argument = (argument << 8) | data_[offset_++];
        // toCBOR writes every head in its shortest form.
        if (cbor::headSize(argument) != bytes + 1) canonical_ = false;
        return true;
    }

    // The bytes of a text item, checked to be UTF-8; they stay in the data.
    bool readText(std::string_view& text) {
        if (offset_ >= size_) return fail("unexpected end of data");
        std::uint8_t initial = data_[offset_++];
        if (initial >> 5 != 3) return fail("expected a text");
        std::uint64_t length = 0;
        if (!readArgument(initial & 0x1f, length)) return false;
        if (length > size_ - offset_) return fail("length beyond the end of data");
        const auto* start = data_ + offset_;
        const auto size = static_cast<std::size_t>(length);
        offset_ += size;
        text = std::string_view(reinterpret_cast<const char*>(start), size);
        if (!isASCII(start, size) && !isValidUTF8(text)) return fail("text is not UTF-8");
        return true;
    }

    // The item `into` stands for has been counted already; without `into` it is only checked.
    bool read(Value* into, std::size_t depth) {
        if (into && laziness_ && depth == laziness_->depth && offset_ < size_ &&
            (data_[offset_] >> 5 == 4 || data_[offset_] >> 5 == 5))
            return readLazily(*into, depth);
        return readItem(into, depth);
    }

    bool readLazily(Value& into, std::size_t depth) {
        const auto start = offset_;
        const auto itemsBefore = items_;
        canonical_ = true;
        deepest_ = depth;
        if (!readItem(nullptr, depth)) return false;
        if (canonical_ && offset_ - start >= laziness_->minimumBytes) {
            const auto kind = data_[start] >> 5 == 4 ? Value::Kind::list : Value::Kind::map;
            into = Value::fromEncoded(
                {Bytes(data_ + start, data_ + offset_), kind, items_ - itemsBefore + 1, deepest_ - depth + 1});
            return true;
        }
        offset_ = start;
        items_ = itemsBefore;
        return readItem(&into, depth);
    }

    bool readItem(Value* into, std::size_t depth) {
        if (offset_ >= size_) return fail("unexpected end of data");
        const auto start = offset_;
        std::uint8_t initial = data_[offset_];
        std::uint8_t major = initial >> 5;
        std::uint8_t additional = initial & 0x1f;
        if (major == 3) {
            std::string_view text;
            if (!readText(text)) return false;
            if (into) *into = Value(std::string(text));
            return true;
        }
        ++offset_;
        if (major == 7) return readSimple(into, additional);
        std::uint64_t argument = 0;
        if (!readArgument(additional, argument)) return false;
        switch (major) {
        case 0:
            if (argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail("integer out of range");
            if (into) *into = Value(static_cast<std::int64_t>(argument));
            return true;
        case 1:
            if (argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail("integer out of range");
            if (into) *into = Value(-1 - static_cast<std::int64_t>(argument));
            return true;
        case 2: {
            if (argument > size_ - offset_) return fail("length beyond the end of data");
            if (into) *into = Value(Bytes(data_ + offset_, data_ + offset_ + argument));
            offset_ += static_cast<std::size_t>(argument);
            return true;
        }
        case 4: {
            if (depth >= maximumDepth_) return fail("nesting too deep");
            // Every element takes at least one byte.
            if (argument > size_ - offset_) return fail("length beyond the end of data");
            if (!count(static_cast<std::size_t>(argument))) return false;
            if (!into) {
                deepest_ = std::max(deepest_, depth);
                for (std::uint64_t index = 0; index < argument; ++index)
                    if (!readItem(nullptr, depth + 1)) return false;
                return true;
            }
            *into = Value(ValueList());
            auto& list = *into->asList();
            // Reserved, not filled: a hostile length costs address space, not memory.
            list.reserve(static_cast<std::size_t>(argument));
            for (std::uint64_t index = 0; index < argument; ++index)
                if (!read(&list.emplace_back(), depth + 1)) return false;
            return true;
        }
        case 5:
            return readMap(into, depth, start, argument);
        case 6: {
            if (argument != kURLTag) return fail(fmt::format("unsupported tag {}", argument));
            std::string_view text;
            if (!readText(text)) return false;
            auto url = URL::parse(text);
            if (!url) return fail("invalid URL");
            if (url->absoluteString() != text) canonical_ = false;
            if (into) *into = Value(std::move(*url));
            return true;
        }
        }
        return fail("unexpected major type");
    }

    // The head, which starts at `head`, has been read; `entries` is its argument.
    bool readMap(Value* into, std::size_t depth, std::size_t head, std::uint64_t entries) {
        if (depth >= maximumDepth_) return fail("nesting too deep");
        if (entries > (size_ - offset_) / 2) return fail("length beyond the end of data");
        const auto itemsBefore = items_;
        if (!count(2 * static_cast<std::size_t>(entries))) return false;
        if (!into) {
            deepest_ = std::max(deepest_, depth);
            std::string_view previous;
            for (std::uint64_t index = 0; index < entries; ++index) {
                if (offset_ < size_ && data_[offset_] >> 5 != 3) return fail("map key is not a text");
                std::string_view key;
                if (!readText(key)) return false;
                if (index > 0 && key <= previous) {
                    // Not in byte order, so a key may repeat: the map is read again and
                    // decoded, which finds a repeat as the decoding reader does.
                    canonical_ = false;
                    offset_ = head;
                    items_ = itemsBefore;
                    Value decoded;
                    return readItem(&decoded, depth);
                }
                previous = key;
                if (!readItem(nullptr, depth + 1)) return false;
            }
            return true;
        }
        *into = Value(ValueMap());
        auto& map = *into->asMap();
        for (std::uint64_t index = 0; index < entries; ++index) {
            if (offset_ < size_ && data_[offset_] >> 5 != 3) return fail("map key is not a text");
            std::string_view key;
            if (!readText(key)) return false;
            const auto count = map.size();
            auto entry = map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                          std::forward_as_tuple());
            if (map.size() == count) {
                // A repeated key: its value still has to be well formed, whose failure comes first.
                Value ignored;
                if (!read(&ignored, depth + 1)) return false;
                return fail("duplicate map key");
            }
            if (!read(&entry->second, depth + 1)) return false;
        }
        return true;
    }

    bool readSimple(Value* into, std::uint8_t additional) {
        switch (additional) {
        case 20:
        case 21:
        case 22:
            if (into) *into = additional == 22 ? Value() : Value(additional == 21);
            return true;
        case 25:
        case 26:
        case 27: {
            std::size_t bytes = std::size_t{1} << (additional - 24);
            if (size_ - offset_ < bytes) return fail("unexpected end of data");
            std::uint64_t bits = 0;
            for (std::size_t index = 0; index < bytes; ++index)
                bits = (bits << 8) | data_[offset_++];
            // toCBOR writes every double as a 64-bit float.
            if (bytes != 8) canonical_ = false;
            if (!into) return true;
            if (bytes == 8) {
                double number;
                std::memcpy(&number, &bits, sizeof number);
                *into = Value(number);
            } else if (bytes == 4) {
                float number;
                auto narrow = static_cast<std::uint32_t>(bits);
                std::memcpy(&number, &narrow, sizeof number);
                *into = Value(static_cast<double>(number));
            } else {
                *into = Value(halfToDouble(static_cast<std::uint16_t>(bits)));
            }
            return true;
        }
        }
        return fail("unsupported simple value");
    }

    static double halfToDouble(std::uint16_t half) {
        int exponent = (half >> 10) & 0x1f;
        int mantissa = half & 0x3ff;
        double value;
        if (exponent == 0)
            value = std::ldexp(mantissa, -24);
        else if (exponent == 31)
            value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        else
            value = std::ldexp(mantissa + 1024, exponent - 25);
        return half & 0x8000 ? -value : value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const std::size_t maximumDepth_;
    const std::size_t maximumItems_;
    const std::optional<Value::Laziness> laziness_;
    // Items claimed so far.
    std::size_t items_ = 0;
    std::size_t offset_ = 0;
    std::string error_;
    // Of the container being checked for laziness: whether it is written as
    // toCBOR writes it, and the depth of its deepest list or map.
    bool canonical_ = true;
    std::size_t deepest_ = 0;
};

} // namespace

// A long list of small values costs this much a value once decoded.
static_assert(sizeof(Value) <= 40, "a value is a text's size and its kind");

Value::MapBox::MapBox(ValueMap&& map) {
    if (!map.empty()) map_ = std::make_unique<ValueMap>(std::move(map));
}

Value::MapBox::MapBox(const MapBox& other) {
    if (other.map_ && !other.map_->empty()) map_ = std::make_unique<ValueMap>(*other.map_);
}

Value::MapBox::MapBox(MapBox&& other) noexcept = default;

Value::MapBox& Value::MapBox::operator=(const MapBox& other) {
    if (this != &other) *this = MapBox(other);
    return *this;
}

Value::MapBox& Value::MapBox::operator=(MapBox&& other) noexcept = default;

Value::MapBox::~MapBox() = default;

const ValueMap& Value::MapBox::get() const {
    static const ValueMap empty;
    return map_ ? *map_ : empty;
}

ValueMap& Value::MapBox::get() {
    if (!map_) map_ = std::make_unique<ValueMap>();
    return *map_;
}

bool Value::MapBox::operator==(const MapBox& other) const {
    return get() == other.get();
}

struct Value::EncodedState {
    Encoded encoded;
    mutable std::once_flag once;
    mutable Value value;
};

Value::EncodedBox::EncodedBox(Encoded encoded) {
    auto state = std::make_shared<EncodedState>();
    state->encoded = std::move(encoded);
    state_ = std::move(state);
}

bool Value::EncodedBox::operator==(const EncodedBox& other) const {
    return state_->encoded.cbor == other.state_->encoded.cbor;
}

Value Value::fromEncoded(Encoded encoded) {
    Value value;
    value.storage_.emplace<EncodedBox>(std::move(encoded));
    return value;
}

const Value::Encoded* Value::asEncoded() const {
    const auto* box = std::get_if<EncodedBox>(&storage_);
    return box ? &box->state()->encoded : nullptr;
}

Value::Kind Value::encodedKind() const {
    return std::get<EncodedBox>(storage_).state()->encoded.kind;
}

const Value& Value::decoded() const {
    const auto& state = *std::get<EncodedBox>(storage_).state();
    std::call_once(state.once, [&] {
        const auto& encoded = state.encoded;
        auto read = fromCBOR(encoded.cbor, encoded.depth + 1);
        // Its maker vouched for the bytes; should they not read, it stands for an empty container.
        if (read && read->kind() == encoded.kind)
            state.value = std::move(*read);
        else
            state.value = encoded.kind == Kind::map ? Value(ValueMap()) : Value(ValueList());
    });
    return state.value;
}

void Value::materialize() {
    Value value = decoded();
    *this = std::move(value);
}

bool Value::operator==(const Value& other) const {
    if (storage_.index() != kEncodedIndex && other.storage_.index() != kEncodedIndex) return storage_ == other.storage_;
    if (kind() != other.kind()) return false;
    if (isList()) return *asList() == *other.asList();
    return *asMap() == *other.asMap();
}

Value Value::fromNumber(double number) {
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kMaxExactInteger)
        return Value(static_cast<std::int64_t>(number));
    return Value(number);
}

std::optional<bool> Value::asBool() const {
    if (auto* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
    if (auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (auto* value = std::get_if<double>(&storage_)) return *value;
    if (auto* value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
    auto* map = asMap();
    if (!map) return nullptr;
    auto found = map->find(key);
    return found == map->end() ? nullptr : &found->second;
}

std::string Value::description() const {
    std::string out;
    appendDescription(out, *this);
    return out;
}

std::string Value::toJSON(bool pretty) const {
    // Invalid UTF-8 in a text becomes U+FFFD instead of failing the whole document.
    return toJSONValue(*this).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Expected<Value> Value::fromJSON(std::string_view text) {
    // JSON has no place for a raw NUL (inside a text it must be escaped), and the
    // parser would take one as the end of the text, leaving what follows unread.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected(
            corrupted(DecodingText::invalidJSON, "syntax error: NUL byte at offset " + std::to_string(nul)));
    JSONBuilder builder;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &builder);
    } catch (const std::exception& exception) {
        return std::unexpected(corrupted(DecodingText::invalidJSON, withoutQuotedInput(exception.what())));
    }
    if (!parsed) return std::unexpected(corrupted(DecodingText::invalidJSON, builder.error()));
    return builder.takeRoot();
}

Bytes Value::toCBOR() const {
    Bytes out;
    CBORWriter(out, std::nullopt).write(*this);
    return out;
}

Expected<Bytes> Value::toStrictCBOR(std::size_t maximumDepth, std::size_t maximumItems) const {
    Bytes out;
    CBORWriter writer(out, CBORWriter::Limits{maximumDepth, maximumItems});
    if (!writer.write(*this)) return std::unexpected(makeError("NSCocoaErrorDomain", 3851, writer.problem()));
    return out;
}

Expected<Value> Value::fromCBOR(const std::uint8_t* data, std::size_t size, std::size_t maximumDepth,
                                std::size_t maximumItems) {
    if (!data && size > 0) return std::unexpected(corrupted(DecodingText::invalidCBOR, "no data"));
    return CBORReader(data, size, maximumDepth, maximumItems).readDocument();
}

Expected<Value> Value::fromCBOR(const std::uint8_t* data, std::size_t size, std::size_t maximumDepth,
                                std::size_t maximumItems, Laziness laziness) {
    if (!data && size > 0) return std::unexpected(corrupted(DecodingText::invalidCBOR, "no data"));
    return CBORReader(data, size, maximumDepth, maximumItems, laziness).readDocument();
}

} // namespace kolvane
