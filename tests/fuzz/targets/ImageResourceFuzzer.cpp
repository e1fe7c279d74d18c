// The JSON of image resources: any bytes fail cleanly or give a resource whose
// own JSON reads back as a resource of the same kind.

#include "KolvaneKit/Images/ImageResource.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto resource = decodeImageResource(Bytes(data, data + size));
    if (!resource) return 0;
    auto json = encodeJSON(*resource);
    if (!json) return 0;
    auto again = decodeImageResource(*json);
    if (!again) fuzz::violated("the JSON of an image resource does not read back");
    if (again->type() != resource->type()) fuzz::violated("an image resource changed kind on a JSON round trip");
    return 0;
}
