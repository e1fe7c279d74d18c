/*
 * Holds the help texts of the program as one constant table and assembles what is printed from
 * them. named() picks one entry for usageText() and text(), while globalUsage() and globalHelp()
 * walk the whole table in its order. The usage builders return text without a final line break;
 * the help builders add the blank line after it and end with a line break of their own.
 */
#include "launcher/CommandHelp.hpp"

#include <algorithm>

namespace kolvane::launcher {

namespace {

// Fields are given by position: name, usage, summary, details, example. Lines inside a field are
// separated by a line break, with none at the end, since the functions below add it. The order
// here is the order on screen. Facts repeated from code must be kept in step by hand, such as the
// default of 30 seconds, which is RunOptions::kDefaultTimeout.
constexpr CommandHelp kCommands[] = {
    {"run",
     "kolvane run <extension folder> [--command <name>] [--json] [--verbose] [--timeout <seconds>] "
     "[--pref name=value]...\n"
     "kolvane run <installed extension>[.<command>] [--json] [--verbose] [--timeout <seconds>] "
     "[--pref name=value]...",
     "run one command of an extension and show what it does",
     R"(Runs one command of the extension in the folder (as a development extension), or
of an installed extension, and shows everything a launcher window would show.

arguments:
  <extension folder>       a folder with package.json and each command's compiled
                           script, <command name>.js; a folder always wins
  <installed extension>    the name (or identity) of an installed extension, with
                           .<command> for another command than its first

options:
  --command <name>         the command to run (default: the manifest's first)
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the
                           launcher's and the service's log and the selected list
                           item's actions (KOLVANE_VERBOSE=1 too)
  --timeout <seconds>      stop after this long with status 124 (default: 30)
  --pref name=value        a preference value for this run (repeatable); an
                           installed extension's stored value is not changed

Standard input, when it is not a terminal, gives one JSON event per line
(launcher/README.md lists them); each line acts on what the one before produced.
Exit status: 0; 1 when the load failed, an exception was reported or an input
line failed; 2 on bad usage; 124 at the timeout; 130 on SIGINT, 143 on SIGTERM.)",
     "kolvane run examples/hello-world --pref name=Ada\n"
     "printf '%s\\n' '{\"event\":\"search\",\"text\":\"mars\"}' '{\"event\":\"action\",\"title\":\"Say Hello\"}' |\n"
     "    kolvane run examples/hello-world --json"},
    {"install", "kolvane install <zip> [--json] [--verbose]", "install an extension from a zip archive",
     R"(Installs the zip archive of one extension folder (package.json, <command>.js,
assets) as the development extension <name>__dev, replacing an installation of
the same name only once the new one is complete.

arguments:
  <zip>                    the archive

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log

Exit status: 0; 1 when the archive or the catalogue refused; 2 on bad usage.)",
     "kolvane install ~/Downloads/my-links.zip"},
    {"list", "kolvane list [--json] [--verbose]", "list the installed extensions",
     R"(Lists every installed extension with its identity, title, version (the time it
was installed), commands and preferences; for each preference only whether a
value is set.

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log)",
     "kolvane list"},
    {"uninstall", "kolvane uninstall <extension>[.<command>] [--json] [--verbose]",
     "remove an installed extension or one of its commands",
     R"(Removes the extension, its stored data and its folder; with .<command>, only
that command (the extension goes with its last command).

arguments:
  <extension>              the name, or the identity <name>__<uuid or dev> when
                           several share the name

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log

Exit status: 0; 1 when the catalogue failed; 2 when nothing such is installed.)",
     "kolvane uninstall my-links"},
    {"templates", "kolvane templates [--json] [--verbose]", "list the templates that new starts from",
     R"(Lists the templates that `kolvane new` can start an extension from, each with
what it is for.

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log)",
     "kolvane templates"},
    {"new", "kolvane new <template> <name> [--description <text>] [--location <folder>] [--force] [--json] [--verbose]",
     "start a new extension from a template",
     R"(Copies the template to <location>/<name> for development and installs a
runnable copy as <package name>__dev, where the package name is the name with
spaces and "/" turned into "-", lowercased ("My List" gives my-list). It ends
with the next steps: how to run it, to build it again after an edit and to
type-check its sources.

arguments:
  <template>               a template, as `kolvane templates` lists them
  <name>                   the extension's title; it also names both folders

options:
  --description <text>     the extension's description
  --location <folder>      where the development folder goes (default: here)
  --force                  replace an existing non-empty development folder and
                           an installed extension of the same package name
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log

Exit status: 0; 1 when something would be replaced or the template could not
be installed; 2 on bad usage.)",
     "kolvane new list \"My Links\" --description \"Links I keep\"\n"
     "kolvane run my-links"},
    {"build", "kolvane build <development folder> [--json] [--verbose]",
     "build the runnable copy of a development folder again",
     R"(Compiles each command's src/<command>.ts with esbuild (Debian's esbuild, found
on PATH) into <command>.js with its source map inline, copies the assets folder
and package.json, and installs the result as `kolvane new` did, replacing the
installed copy only once the new one is complete.

arguments:
  <development folder>     a folder that `kolvane new` made

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log

Exit status: 0; 1 when a source is missing or esbuild failed (its messages
follow); 2 on bad usage or when the folder does not exist.)",
     "kolvane build \"My Links\"\n"
     "kolvane run my-links"},
    {"prefs", "kolvane prefs <extension>[.<command>] [name=value]... [--json] [--verbose]",
     "show or set the preferences of an installed extension",
     R"(Without values, shows the preferences of the extension, or of the command
together with its extension's; a password shows only whether it is set. With
values, stores them; only the named values change.

arguments:
  <extension>[.<command>]  an installed extension, or one of its commands
  name=value               a value to store; name=- reads a password from one
                           line of standard input (without echo on a terminal),
                           so that it never shows in other users' `ps`

options:
  --json                   one JSON object per line on standard output
  --verbose                text mode also shows the debug and info lines of the log

Exit status: 0; 1 when the catalogue failed; 2 on bad usage, an extension or
preference that is not installed or declared, or a password that standard input
did not give.)",
     "kolvane prefs weather units=metric\n"
     "kolvane prefs weather apiKey=- < key.txt"},
};

} // namespace

// The span refers to static storage, so it and the views in its entries stay valid for the whole
// run.
std::span<const CommandHelp> CommandHelp::all() {
    return kCommands;
}

const CommandHelp* CommandHelp::named(std::string_view name) {
    // Compares the name member exactly, with case: "run" is found, "Run" is not. The first match
    // wins, so names must be unique.
    auto found = std::ranges::find(kCommands, name, &CommandHelp::name);
    // The result points into the table, so the caller must not delete it and must expect null for
    // a name without an entry.
    return found == std::end(kCommands) ? nullptr : &*found;
}

namespace {

// Usage lines under one "usage: " heading, the others indented to match.
void appendUsage(std::string& text, std::string_view usage) {
    // For "ab\ncd" start takes the values 0, 3 and 6; 6 is past the size of 5, which ends the
    // loop. Empty text adds no line, and a trailing line break adds no empty one.
    for (std::size_t start = 0; start < usage.size();) {
        // find() gives npos on a last line without a break, the largest size_t, and min() turns
        // that into the end of the text.
        const auto end = std::min(usage.find('\n', start), usage.size());
        // An empty text marks the first line, so the caller must start with an empty string and
        // can then append several commands under one heading. Both prefixes are seven characters
        // wide.
        text += (text.empty() ? "usage: " : "       ") + std::string(usage.substr(start, end - start)) + "\n";
        start = end + 1;
    }
}

// Puts two spaces before each line and a line break after it, splitting as appendUsage() does. A
// last line without a break gets one, so text() ends with a complete line; an empty input gives an
// empty string.
std::string indented(std::string_view lines) {
    std::string text;
    for (std::size_t start = 0; start < lines.size();) {
        const auto end = std::min(lines.find('\n', start), lines.size());
        text += "  " + std::string(lines.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return text;
}

} // namespace

// The same string goes through appendUsage() for each entry, so just the first line of the first
// command gets the heading.
std::string CommandHelp::globalUsage() {
    std::string text;
    for (const auto& command : kCommands)
        appendUsage(text, command.usage);
    appendUsage(text, "kolvane --version\nkolvane <command> --help");
    // Removes the line break that appendUsage() put after the last line; text cannot be empty
    // here, as the call above has added to it.
    text.pop_back();
    return text;
}

std::string CommandHelp::globalHelp() {
    // globalUsage() ends without a line break, so the first of these two ends its last line and
    // the second leaves a blank one.
    std::string text = globalUsage() + "\n\ncommands:\n";
    for (const auto& command : kCommands) {
        std::string name(command.name);
        // Pads the name to 12 characters, or to two more than its length if that is greater: "run"
        // gets nine spaces, "uninstall" three, and a name of 11 letters would get two. The
        // summaries line up as long as no name is longer than ten.
        name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
        text += "  " + name + std::string(command.summary) + "\n";
    }
    text += "\n`kolvane <command> --help` (or `kolvane help <command>`) describes a command;\n"
            "`kolvane --version` shows the launcher's name and version.\n";
    return text;
}

std::string CommandHelp::usageText() const {
    std::string text;
    appendUsage(text, usage);
    // pop_back() needs a non-empty string, so an entry must have at least one usage line.
    text.pop_back();
    return text;
}

std::string CommandHelp::text() const {
    // The details carry no line break at their end, hence the two breaks that leave a blank line
    // before the example heading.
    return usageText() + "\n\n" + std::string(details) + "\n\nexample:\n" + indented(example);
}

} // namespace kolvane::launcher
