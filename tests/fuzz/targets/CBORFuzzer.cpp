// The CBOR reader of messages: any bytes fail cleanly or give a value that the
// strict writer writes back to the same bytes' meaning.

#include "Platform/Foundation/Value.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = Value::fromCBOR(data, size);
    if (!value) return 0;
    auto encoded = value->toStrictCBOR();
    if (!encoded) fuzz::violated("a value the reader accepted is refused by the strict writer");
    auto again = Value::fromCBOR(*encoded);
    if (!again) fuzz::violated("what the strict writer wrote does not read back");
    // NaN is the one value unequal to itself.
    if (*again != *value && again->toCBOR() != *encoded) fuzz::violated("a value changed on a CBOR round trip");
    (void)value->description();
    (void)value->toJSON();
    return 0;
}
