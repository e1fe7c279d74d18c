#pragma once
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "launcher/CommandLine.hpp"
#include "launcher/InMemoryExtensionsStorage.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

    // Why the command cannot run from this folder, when its script is missing or
    // older than a source in the folder's "src" by more than a copy takes (a folder that `kolvane new`
    // made holds only sources: its runnable copy is installed). The text names
    // `kolvane build <folder as given>` and `kolvane run <extension name>` when
    // the folder has sources. Absent when the script is there and up to date.
    std::optional<std::string> unbuiltScript(const std::filesystem::path& givenFolder) const;
    // Whether the folder holds sources ("src") that `kolvane build` compiles.
    bool hasSources() const;

    // The folder's "package.json", decoded; fails with a message that says what is
    // wrong where (a JSON syntax error with its line and column, a missing key by
    // its path) or that the extension's name cannot name a folder.
    static std::expected<ExtensionManifest, std::string> readManifest(const std::filesystem::path& folder);
    // Why a required preference cannot run as it is: no value, or an empty one,
    // and no default; `remedy` (with "{0}" for its name) says what to do. An
    // empty value of one with a default is dropped, so that the default applies.
    // Empty when it may run.
    static std::string checkRequired(ExtensionPreference& preference, std::string_view remedy);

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
