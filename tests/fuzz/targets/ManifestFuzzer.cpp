// An extension's "package.json": any text fails cleanly or gives a manifest
// that the file the system writes for it reads back unchanged.

#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = ExtensionManifest::fromJSON(fuzz::asText(data, size));
    if (!manifest) return 0;
    auto again = ExtensionManifest::fromJSON(manifest->orderedJSONString());
    if (!again) fuzz::violated("the written package.json of a manifest does not read back");
    if (*again != *manifest) fuzz::violated("a manifest changed on its way through package.json");
    (void)manifest->encoded().toJSON();
    return 0;
}
