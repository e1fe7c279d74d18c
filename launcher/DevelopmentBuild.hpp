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
    // Why a build failed: one line of ours, and what esbuild printed (its
    // messages span lines; empty when it did not run).
    struct Failure {
        std::string message;
        std::string report;

        // The message and, after a colon and a line break, the report.
        std::string text() const;
    };

    // Writes into `package` (an empty folder, which InterruptCleanup tracks: each
    // write goes under its lock): each command's src/<command>.ts
    // compiled by esbuild (found on PATH) into <command>.js, a copy of "assets"
    // when there is one, and "package.json" without its development
    // dependencies. Gives the manifest, or what is missing or what esbuild
    // reported.
    static std::expected<ExtensionManifest, Failure> stage(const std::filesystem::path& folder,
                                                           const std::filesystem::path& package);
};

} // namespace kolvane::launcher
