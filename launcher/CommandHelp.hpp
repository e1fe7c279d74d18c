#pragma once
#include <span>
#include <string>
#include <string_view>

namespace kolvane::launcher {

// What `kolvane <command> --help` prints: one entry per command of the program,
// so that a new command's help is one more entry of the table.
struct CommandHelp {
    std::string_view name;
    // Its usage lines, each starting with "kolvane <name>".
    std::string_view usage;
    // One line for the overview of every command.
    std::string_view summary;
    // What it does, its arguments and options with their meaning, its exit status.
    std::string_view details;
    // Command lines to copy, one a line.
    std::string_view example;

    static std::span<const CommandHelp> all();
    // The entry of a command, or null.
    static const CommandHelp* named(std::string_view name);

    // "usage: kolvane ..." for every command, with --version and --help.
    static std::string globalUsage();
    // The usage, each command's summary and where to read more.
    static std::string globalHelp();
    // This command's usage lines, as "usage: kolvane <name> ...".
    std::string usageText() const;
    // Usage, details and example.
    std::string text() const;
};

} // namespace kolvane::launcher
