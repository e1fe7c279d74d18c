#pragma once
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "launcher/CatalogueCommand.hpp"
#include "launcher/SQLiteExtensionsStorage.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kolvane::launcher {

// Carries out one catalogue command of `kolvane` (install, list, uninstall,
// templates, new, prefs) and says how it went. A change has completed (the
// registry rebuilt its cache and posted its notification) before run()
// returns. Runs on the main thread, which it drives while it waits.
//
// Password values are never printed: listings say only whether a value is set.
class CatalogueSession {
  public:
    struct Environment {
        std::shared_ptr<SQLiteExtensionsStorage> storage;
        std::shared_ptr<ExtensionRegistry> registry;
        // One line (without its line break) for standard output.
        std::function<void(const std::string&)> printLine;
        // One line for standard error.
        std::function<void(const std::string&)> printError;
        // One line of standard input, read without echo on a terminal after the
        // prompt; absent at the end of the input.
        std::function<std::optional<std::string>(const std::string& prompt)> readSecret;
        // Where `new` puts the development copy when no location is given.
        std::filesystem::path currentFolder;
    };

    static constexpr int kFailureStatus = 1;
    static constexpr int kUsageStatus = 2;

    // 0, kFailureStatus when the catalogue refused or failed (its own error text
    // is shown), kUsageStatus for something that is not installed or not declared.
    static int run(const CatalogueCommand& command, const Environment& environment);
};

} // namespace kolvane::launcher
