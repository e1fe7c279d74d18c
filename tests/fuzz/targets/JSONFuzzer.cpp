// JSON text to Value: any text fails cleanly or gives a value whose JSON text
// reads back as the same value; the fast reader of source maps agrees with the
// general one on every text; the transcoder of the engine's JSON text writes
// exactly the CBOR of the value it reads, with its counts, and agrees with the
// general reader wherever both read a text.

#include "KolvaneCommands/JavaScript/SourceMap/JSONReader.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/JavaScriptCore/JSONTextTranscoder.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <algorithm>
#include <string>
#include <utility>

using namespace kolvane;

namespace {

// The items (every value and map key) and the levels of lists and maps of a value.
void measure(const Value& value, std::size_t level, std::size_t& items, std::size_t& deepest) {
    ++items;
    if (const auto* list = value.asList()) {
        deepest = std::max(deepest, level + 1);
        for (const auto& element : *list)
            measure(element, level + 1, items, deepest);
    } else if (const auto* map = value.asMap()) {
        deepest = std::max(deepest, level + 1);
        for (const auto& [key, member] : *map) {
            ++items;
            measure(member, level + 1, items, deepest);
        }
    }
}

void checkEncoded(const Value& member) {
    const auto* encoded = member.asEncoded();
    if (!encoded) {
        if (member.isList() || member.isMap()) fuzz::violated("the transcoder left a container inside unencoded");
        return;
    }
    auto read = Value::fromCBOR(encoded->cbor);
    if (!read) fuzz::violated("the transcoder wrote CBOR that does not read");
    if (read->toCBOR() != encoded->cbor) fuzz::violated("the transcoder wrote other CBOR than the value's own");
    std::size_t items = 0;
    std::size_t deepest = 0;
    measure(*read, 0, items, deepest);
    if (items != encoded->items || deepest != encoded->depth || read->kind() != encoded->kind)
        fuzz::violated("the transcoder counted its CBOR wrongly");
}

// The value as JavaScript holds it: an integer beyond ±2^53 is a double there,
// the nearest one, which is also what the general reader's exact integer converts to.
Value asJavaScriptNumbers(const Value& value) {
    constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;
    if (const auto integer = value.asInteger();
        integer && (*integer > kMaxExactInteger || *integer < -kMaxExactInteger))
        return Value::fromNumber(static_cast<double>(*integer));
    if (const auto* list = value.asList()) {
        ValueList converted;
        for (const auto& element : *list)
            converted.push_back(asJavaScriptNumbers(element));
        return Value(std::move(converted));
    }
    if (const auto* map = value.asMap()) {
        ValueMap converted;
        for (const auto& [key, member] : *map)
            converted.emplace(key, asJavaScriptNumbers(member));
        return Value(std::move(converted));
    }
    return value;
}

void transcode(std::string_view text, const Expected<Value>& value) {
    // Each byte one UTF-16 unit: the JSON text's own, and others beyond ASCII.
    std::u16string units;
    for (const char c : text)
        units.push_back(static_cast<unsigned char>(c));
    auto transcoded = JSONTextTranscoder::transcode(units.data(), units.size());
    if (!transcoded) return;
    if (const auto* list = std::as_const(*transcoded).asList()) std::ranges::for_each(*list, checkEncoded);
    if (const auto* map = std::as_const(*transcoded).asMap())
        for (const auto& [key, member] : *map)
            checkEncoded(member);
    if (!transcoded->toStrictCBOR()) fuzz::violated("the transcoder read a value that cannot be sent");
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii || !value) return;
    const auto expected = asJavaScriptNumbers(*value);
    if (*transcoded != expected || transcoded->toCBOR() != expected.toCBOR())
        fuzz::violated("the transcoder and the JSON reader read a text as different values");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = Value::fromJSON(fuzz::asText(data, size));
    transcode(fuzz::asText(data, size), value);
    auto fast = JSONReader::read(fuzz::asText(data, size));
    if (fast.has_value() != value.has_value())
        fuzz::violated("the two JSON readers disagree on whether a text is JSON");
    if (!value) return 0;
    if (*fast != *value) fuzz::violated("the two JSON readers read a text as different values");
    for (bool pretty : {false, true}) {
        auto text = value->toJSON(pretty);
        auto again = Value::fromJSON(text);
        if (!again) fuzz::violated("the JSON text of a value does not read back");
        if (*again != *value) fuzz::violated("a value changed on a JSON round trip");
    }
    (void)value->description();
    auto cbor = value->toStrictCBOR();
    if (cbor && !Value::fromCBOR(*cbor)) fuzz::violated("a value from JSON does not travel as CBOR");
    return 0;
}
