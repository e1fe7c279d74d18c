/*
 * Turns the program's arguments into a help request, a version request, run options or a catalogue
 * command, or into the message of a usage error. parse() looks at the first argument and leaves
 * the rest to parseRun() for "run" and to CatalogueCommand::parse() for the catalogue's commands.
 * Separate from that, versionText() builds the version line from a bundle.
 */
#include "launcher/CommandLine.hpp"

#include "KolvaneKit/Extensions/Bundle+Additions.hpp"
#include "launcher/CommandHelp.hpp"
#include "launcher/OptionArgument.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kolvane::launcher {

namespace {

std::unexpected<std::string> usageError(std::string message) {
    return std::unexpected(std::move(message));
}

// A positive, finite number of seconds in plain decimal notation.
std::optional<double> parseSeconds(std::string_view text) {
    double seconds = 0;
    const auto* end = text.data() + text.size();
    // from_chars() skips no leading spaces and takes no plus sign, and the fixed format leaves an
    // exponent unread: for "1e3" rest stops at the "e", so the text is refused. "inf" and "nan" do
    // parse, which is why isfinite() is needed.
    auto [rest, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (error != std::errc() || rest != end || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

// Reads the arguments from left to right, starting after "run" at index 0. --help or --version
// ends the reading where it stands, so a mistake before it is reported and one after it is not.
std::expected<CommandLine::Parsed, std::string> parseRun(const std::vector<std::string>& arguments) {
    RunOptions options;
    std::optional<std::filesystem::path> folder;
    bool timeoutGiven = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        OptionArgument option(arguments, index);
        const std::string& name = option.name();
        if (name == "--json" || name == "--verbose") {
            if (auto flag = option.flag(); !flag) return std::unexpected(flag.error());
            (name == "--json" ? options.json : options.verbose) = true;
        } else if (name == "--command") {
            if (options.command) return usageError("option '--command' is given twice");
            auto command = option.value();
            if (!command) return std::unexpected(command.error());
            if (command->empty()) return usageError("option '--command' needs a command name");
            options.command = std::move(*command);
        } else if (name == "--timeout") {
            // A flag of its own is needed because options.timeout already holds its default, so
            // its value cannot show whether the option was given.
            if (timeoutGiven) return usageError("option '--timeout' is given twice");
            auto text = option.value();
            if (!text) return std::unexpected(text.error());
            auto seconds = parseSeconds(*text);
            if (!seconds) return usageError("invalid timeout '" + *text + "': expected a positive number of seconds");
            options.timeout = *seconds;
            timeoutGiven = true;
        } else if (name == "--pref") {
            auto text = option.value();
            if (!text) return std::unexpected(text.error());
            // Splits at the first "=": "url=a=b" gives the name "url" and the value "a=b", and
            // "url=" gives an empty value.
            const auto equals = text->find('=');
            // The text is not repeated: it may be a password given without its name.
            if (equals == std::string::npos) return usageError("invalid preference: expected name=value");
            std::string preference = text->substr(0, equals);
            if (preference.empty()) return usageError("invalid preference: the name before '=' is missing");
            for (const auto& [given, ignored] : options.preferences)
                if (given == preference) return usageError("preference '" + preference + "' is given twice");
            options.preferences.emplace_back(std::move(preference), text->substr(equals + 1));
        } else if (name == "--help" || name == "-h") {
            return CommandLine::Help{"run"};
        } else if (name == "--version") {
            return CommandLine::Version{};
        } else if (option.isOption()) {
            return usageError("unknown option '" + name + "'");
        } else if (folder) {
            return usageError("unexpected argument '" + argument + "'");
        } else {
            folder = argument;
        }
    }
    if (!folder) return usageError("missing extension folder");
    options.folder = std::move(*folder);
    return options;
}

} // namespace

std::expected<CommandLine::Parsed, std::string> CommandLine::parse(const std::vector<std::string>& arguments) {
    // This list is written by hand, so a new command has to be added here as well as to the help
    // table.
    constexpr std::string_view kCommands =
        "(expected \"run\", \"install\", \"list\", \"uninstall\", \"templates\", \"new\", \"build\" or "
        "\"prefs\")";
    if (arguments.empty()) return usageError("missing command " + std::string(kCommands));
    const std::string& command = arguments.front();
    // Exactly two arguments ask about one command; "help" with more falls through to the program's
    // help below.
    if (command == "help" && arguments.size() == 2) {
        if (!CommandHelp::named(arguments[1]))
            return usageError("unknown command '" + arguments[1] + "' " + std::string(kCommands));
        return Help{arguments[1]};
    }
    if (command == "--help" || command == "-h" || command == "help") return Help{};
    if (command == "--version" || command == "version") return Version{};
    if (command == "run") return parseRun(arguments);
    if (!CatalogueCommand::kindNamed(command))
        return usageError("unknown command '" + command + "' " + std::string(kCommands));
    // Looks through all arguments before the catalogue parser sees them, so help is given even
    // when the others are incomplete.
    if (std::ranges::find(arguments, "--help") != arguments.end() ||
        std::ranges::find(arguments, "-h") != arguments.end())
        return Help{command};
    if (std::ranges::find(arguments, "--version") != arguments.end()) return Version{};
    auto catalogue = CatalogueCommand::parse(arguments);
    if (!catalogue) return std::unexpected(catalogue.error());
    return std::move(*catalogue);
}

std::string CommandLine::versionText(const Bundle& bundle) {
    std::string text = bundleName(bundle) + " " + shortVersion(bundle).value_or("(unknown version)");
    // A missing build number leaves out the parentheses: name "Demo", version "1.2" and build "34"
    // give "Demo 1.2 (34)", without a build "Demo 1.2".
    if (auto build = buildNumber(bundle)) text += " (" + *build + ")";
    return text;
}

} // namespace kolvane::launcher
