#include "launcher/CommandLine.hpp"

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
    auto [rest, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (error != std::errc() || rest != end || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

std::expected<CommandLine::Parsed, std::string> parseRun(const std::vector<std::string>& arguments) {
    RunOptions options;
    std::optional<std::filesystem::path> folder;
    bool timeoutGiven = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (index + 1 >= arguments.size()) return usageError("option '" + argument + "' needs a value");
            return arguments[++index];
        };
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--command") {
            if (options.command) return usageError("option '--command' is given twice");
            auto name = value();
            if (!name) return std::unexpected(name.error());
            if (name->empty()) return usageError("option '--command' needs a command name");
            options.command = std::move(*name);
        } else if (argument == "--timeout") {
            if (timeoutGiven) return usageError("option '--timeout' is given twice");
            auto text = value();
            if (!text) return std::unexpected(text.error());
            auto seconds = parseSeconds(*text);
            if (!seconds) return usageError("invalid timeout '" + *text + "': expected a positive number of seconds");
            options.timeout = *seconds;
            timeoutGiven = true;
        } else if (argument == "--pref") {
            auto text = value();
            if (!text) return std::unexpected(text.error());
            const auto equals = text->find('=');
            // The text is not repeated: it may be a password given without its name.
            if (equals == std::string::npos) return usageError("invalid preference: expected name=value");
            std::string name = text->substr(0, equals);
            if (name.empty()) return usageError("invalid preference: the name before '=' is missing");
            for (const auto& [given, ignored] : options.preferences)
                if (given == name) return usageError("preference '" + name + "' is given twice");
            options.preferences.emplace_back(std::move(name), text->substr(equals + 1));
        } else if (argument == "--help" || argument == "-h") {
            return CommandLine::Help{};
        } else if (argument.starts_with("-") && argument != "-") {
            return usageError("unknown option '" + argument + "'");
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
    constexpr std::string_view kCommands =
        "(expected \"run\", \"install\", \"list\", \"uninstall\", \"templates\", \"new\" or \"prefs\")";
    if (arguments.empty()) return usageError("missing command " + std::string(kCommands));
    const std::string& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help") return Help{};
    if (command == "run") return parseRun(arguments);
    if (!CatalogueCommand::kindNamed(command))
        return usageError("unknown command '" + command + "' " + std::string(kCommands));
    if (std::ranges::find(arguments, "--help") != arguments.end()) return Help{};
    auto catalogue = CatalogueCommand::parse(arguments);
    if (!catalogue) return std::unexpected(catalogue.error());
    return std::move(*catalogue);
}

} // namespace kolvane::launcher
