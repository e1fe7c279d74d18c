#pragma once
#include "KolvaneCommands/Commands/CommandSourceFile.hpp"
#include "KolvaneCommands/Commands/CommandSources.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <unordered_map>
#include <vector>

namespace kolvane {

// Reads a package's files: its manifest, a command's two sources, or any list
// of files. The operations with a completion read on the global
// user-interactive queue: each returns at once and calls its completion exactly
// once, later, on a thread of that queue: never on the calling thread before the
// call returns, never on the main thread. readFiles and readSources read on the
// calling thread, for callers whose thread may wait for the disk. The loader
// keeps nothing between calls.
class PackageLoader {
  public:
    // Each file that was read, with its bytes.
    using Files = std::unordered_map<CommandSourceFile, Bytes>;

    PackageLoader() = default;

    // A file that cannot be read is missing from the result; for a required one
    // "Could not load data for URL: <absolute URL>" is logged. Never fails.
    void loadFiles(std::vector<CommandSourceFile> files, std::move_only_function<void(Files)> completion) const;
    // The same, read on the calling thread.
    Files readFiles(std::vector<CommandSourceFile> files) const;

    // A copy of the package with the manifest read from its "package.json".
    // Fails with "Could not load URL: CommandSourceFile(url: ..., isRequired:
    // true)" when the file cannot be read, and with the decoding error wrapped
    // in "Could not decode manifest" when it is not a valid manifest.
    void loadManifest(ExtensionPackage package, Completion<ExtensionPackage> completion) const;

    // The API script and the package's entry script, read and checked by makeSources().
    void loadSources(ExtensionPackage package, Completion<CommandSources> completion) const;
    // The same, read on the calling thread. `knownAPI`: the API script's text as
    // read and checked before from an unchanged file, taken instead of reading it.
    Result<CommandSources> readSources(const ExtensionPackage& package, const std::string* knownAPI = nullptr) const;

    // The sources from files delivered by loadFiles(): both the API script and
    // the entry script present and valid UTF-8, else "Could not load files: [<api
    // record>, <entry record>]". Completes synchronously, on the calling thread.
    void makeSources(const Files& files, const ExtensionPackage& package, Completion<CommandSources> completion) const;
};

} // namespace kolvane
