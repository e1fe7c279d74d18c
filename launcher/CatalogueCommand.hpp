#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvane::launcher {

// One of the commands of `kolvane` that work on the catalogue of installed
// extensions rather than running a command: install, list, uninstall,
// templates, new, build and prefs. Read without side effects.
struct CatalogueCommand {
    enum class Kind { install, list, uninstall, templates, new_, build, prefs };

    Kind kind = Kind::list;
    bool json = false;
    // Text mode shows every log line, not only warnings and errors.
    bool verbose = false;
    // install: the archive; uninstall and prefs: "<extension>[.<command>]"; new: the
    // template; build: the development folder.
    std::string target;
    // new: the extension's name, its description, the folder that gets its
    // development copy (the current folder when absent), and whether an
    // existing non-empty development folder may be replaced.
    std::string name;
    std::string description;
    std::optional<std::filesystem::path> location;
    bool force = false;
    // prefs: the values to set, in order; "-" reads a password from standard input.
    std::vector<std::pair<std::string, std::string>> assignments;

    bool operator==(const CatalogueCommand&) const = default;

    // Whether the word names one of these commands.
    static std::optional<Kind> kindNamed(std::string_view word);
    // The arguments after the program name, the command's word first. Fails with
    // the message of a usage error, which never repeats a value given for a preference.
    static std::expected<CatalogueCommand, std::string> parse(const std::vector<std::string>& arguments);
};

} // namespace kolvane::launcher
