#pragma once
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "launcher/CommandLine.hpp"
#include "launcher/DevelopmentPackage.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace kolvane::launcher {

// The package of an installed extension, as `kolvane run <extension>[.<command>]`
// loads it: the command (the one named, or the extension's first), its stored
// preference values with the run's --pref values over them, and the manifest
// from the installed folder.
struct InstalledPackage {
    // Whether `kolvane run` should look the target up in the catalogue: a text
    // without "/" that names no folder. A folder always wins, so that runs of
    // development folders stay as they were.
    static bool isCatalogueTarget(const std::filesystem::path& target);
    // What `kolvane run` is given to run the installed extension from the current
    // folder: its name, or its identity "<name>__<id>" where a folder has the name.
    static std::string runTarget(const ExtensionId& extension);

    // Fails with the message of a usage error, which never holds a preference's value.
    static std::expected<DevelopmentPackage, std::string> make(const RunOptions& options, ExtensionRegistry& registry);
    // The same from the catalogue in its file.
    static std::expected<DevelopmentPackage, std::string> make(const RunOptions& options);
};

} // namespace kolvane::launcher
