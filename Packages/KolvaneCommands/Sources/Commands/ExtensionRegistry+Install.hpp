#pragma once
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"

namespace kolvane {

// The folder's "package.json", read whole and decoded; read and decoding errors
// are passed on. A file over 4 MiB is refused before it is read.
Result<ExtensionManifest> readManifest(const URL& folder);

// Removes the package's folder (only when its name is one plain path component)
// and then its parent when that is named after the extension and left empty.
// Failures are ignored: they never fail an uninstall.
void removePackageDirectory(const ExtensionPackage& package);

} // namespace kolvane
