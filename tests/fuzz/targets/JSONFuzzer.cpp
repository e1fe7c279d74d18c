// JSON text to Value: any text fails cleanly or gives a value whose JSON text
// reads back as the same value; the fast reader of source maps agrees with the
// general one on every text.

#include "KolvaneCommands/JavaScript/SourceMap/JSONReader.hpp"
#include "Platform/Foundation/Value.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = Value::fromJSON(fuzz::asText(data, size));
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
