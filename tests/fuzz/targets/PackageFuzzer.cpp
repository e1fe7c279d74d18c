// The package JSON that the launcher sends with every command: any text fails
// cleanly or gives a package that its own JSON text reads back unchanged.

#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto package = ExtensionPackage::fromJSON(fuzz::asText(data, size));
    if (!package) return 0;
    auto again = ExtensionPackage::fromJSON(package->toJSON());
    if (!again) fuzz::violated("the JSON text of a package does not read back");
    if (*again != *package) fuzz::violated("a package changed on a JSON round trip");
    (void)package->commandEntryPointFile();
    (void)package->reloadShortcut();
    (void)package->commandKind();
    (void)package->assetURL("icon.png");
    return 0;
}
