#pragma once
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "launcher/CommandLine.hpp"
#include "launcher/InMemoryExtensionsStorage.hpp"

#include <expected>
#include <string>
#include <vector>

namespace kolvane::launcher {

// The package of a development extension that lives in a folder of its own, with
// the command to run and its preference values, as `kolvane run` loads it.
struct DevelopmentPackage {
    ExtensionPackage package;
    ExtensionManifest::Command command;
    // "name=value" for each preference given on the command line, in their
    // order; a password preference shows "(hidden)" instead of its value.
    std::vector<std::string> shownPreferences;

    bool isViewCommand() const;

    // Reads the folder's "package.json", picks the command (the manifest's first
    // when none is named), installs the extension into the catalogue and stores
    // the preference values there, then reads back the preferences that apply
    // to the command. Fails with the message of a usage error, which never holds
    // a preference's value.
    static std::expected<DevelopmentPackage, std::string> make(const RunOptions& options,
                                                               InMemoryExtensionsStorage& storage);
    // The value given on the command line for the preference: for a password
    // given as "-", one line of standard input (without echo on a terminal), as
    // `kolvane prefs` reads it. Fails with the usage error when the input has ended.
    static std::expected<std::string, std::string> givenValue(const ExtensionPreference& preference, std::string value,
                                                              std::string_view scope);
};

} // namespace kolvane::launcher
