#pragma once
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace kolvane::launcher {

// What `kolvane build <folder>` makes of a development folder before it is
// installed as the extension's runnable copy: the folder holds sources, the
// runnable copy what a command needs at run time.
struct DevelopmentBuild {
    // Writes into `package` (an empty folder, which InterruptCleanup tracks: each
    // write goes under its lock): each command's src/<command>.ts
    // compiled by esbuild (found on PATH) into <command>.js, a copy of "assets"
    // when there is one, and "package.json" without its development
    // dependencies. Gives the manifest, or a message that says what is missing
    // or what esbuild reported.
    static std::expected<ExtensionManifest, std::string> stage(const std::filesystem::path& folder,
                                                               const std::filesystem::path& package);
};

} // namespace kolvane::launcher
