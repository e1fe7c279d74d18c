// The CBOR reader of messages: any bytes fail cleanly or give a value that the
// strict writer writes back to the same bytes' meaning. The reader that leaves
// containers encoded (at each of the first depths, whatever their size) fails
// or reads exactly as the plain one does.

#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/Value.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

namespace {

std::string failure(const ErrorPtr& error) {
    auto decoding = std::dynamic_pointer_cast<const DecodingError>(error);
    if (decoding && decoding->underlyingError()) return decoding->underlyingError()->localizedDescription();
    return error->localizedDescription();
}

void checkLazyReads(const std::uint8_t* data, std::size_t size, const Expected<Value>& plain) {
    for (std::size_t depth = 0; depth < 4; ++depth) {
        auto lazy = Value::fromCBOR(data, size, Value::kMaximumDepth, Value::kUnlimitedItems, {depth, 0});
        if (lazy.has_value() != plain.has_value()) fuzz::violated("the lazy reader accepts otherwise");
        if (!plain) {
            if (failure(lazy.error()) != failure(plain.error())) fuzz::violated("the lazy reader fails otherwise");
            continue;
        }
        if (lazy->toCBOR() != plain->toCBOR() || lazy->description() != plain->description())
            fuzz::violated("the lazy reader reads another value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = Value::fromCBOR(data, size);
    checkLazyReads(data, size, value);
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
