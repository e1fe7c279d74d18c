/*
 * Turns the words of one catalogue command into a CatalogueCommand, or into an error text for the
 * user. The first word selects the kind; parse then walks the rest once, setting fields from
 * options and collecting plain words up to the number the kind takes. For prefs, the words after
 * the first become name=value assignments instead. Missing words are reported only after the walk,
 * since options may stand between them, while other errors end it at once.
 */
#include "launcher/CatalogueCommand.hpp"

#include "launcher/OptionArgument.hpp"

#include <algorithm>

namespace kolvane::launcher {

namespace {

std::unexpected<std::string> usageError(std::string message) {
    return std::unexpected(std::move(message));
}

// How many words each command takes besides its options.
std::size_t positionalCount(CatalogueCommand::Kind kind) {
    switch (kind) {
    case CatalogueCommand::Kind::install:
    case CatalogueCommand::Kind::uninstall:
    case CatalogueCommand::Kind::build:
    // Counts the extension name alone; the assignments that follow it are kept apart and have no
    // limit.
    case CatalogueCommand::Kind::prefs:
        return 1;
    case CatalogueCommand::Kind::new_:
        return 2;
    case CatalogueCommand::Kind::list:
    case CatalogueCommand::Kind::templates:
        return 0;
    }
    // Reached only by a value outside the listed kinds. With no default in the switch, a compiler
    // can warn when a new kind lacks its count.
    return 0;
}

std::string missing(CatalogueCommand::Kind kind) {
    switch (kind) {
    case CatalogueCommand::Kind::install:
        return "missing zip archive";
    case CatalogueCommand::Kind::new_:
        return "missing template or name";
    case CatalogueCommand::Kind::build:
        return "missing development folder";
    // Serves uninstall and prefs; list and templates take no words, so parse does not ask for
    // their text.
    default:
        return "missing extension name";
    }
}

} // namespace

// Matches the exact word, case included, and gives nullopt for others.
std::optional<CatalogueCommand::Kind> CatalogueCommand::kindNamed(std::string_view word) {
    constexpr std::pair<std::string_view, Kind> kinds[] = {
        {"install", Kind::install},     {"list", Kind::list}, {"uninstall", Kind::uninstall},
        {"templates", Kind::templates}, {"new", Kind::new_},  {"build", Kind::build},
        {"prefs", Kind::prefs},
    };
    for (const auto& [name, kind] : kinds)
        if (name == word) return kind;
    return std::nullopt;
}

// The caller must have checked that the first word names a kind, because the result of kindNamed
// is dereferenced here untested.
std::expected<CatalogueCommand, std::string> CatalogueCommand::parse(const std::vector<std::string>& arguments) {
    CatalogueCommand command;
    command.kind = *kindNamed(arguments.at(0));
    std::vector<std::string> positional;
    bool descriptionGiven = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        OptionArgument option(arguments, index);
        const std::string& name = option.name();
        // The options --force, --description and --location are matched for new alone; with
        // another kind they go on to the tests further down.
        const bool isNew = command.kind == Kind::new_;
        if (name == "--json" || name == "--verbose" || (isNew && name == "--force")) {
            if (auto flag = option.flag(); !flag) return std::unexpected(flag.error());
            (name == "--json" ? command.json : name == "--verbose" ? command.verbose : command.force) = true;
        } else if (isNew && name == "--description") {
            if (descriptionGiven) return usageError("option '--description' is given twice");
            auto text = option.value();
            if (!text) return std::unexpected(text.error());
            command.description = std::move(*text);
            descriptionGiven = true;
        } else if (isNew && name == "--location") {
            if (command.location) return usageError("option '--location' is given twice");
            auto text = option.value();
            if (!text) return std::unexpected(text.error());
            if (text->empty()) return usageError("option '--location' needs a folder");
            command.location = std::move(*text);
        } else if (option.isOption()) {
            return usageError("unknown option '" + name + "'");
        } else if (command.kind == Kind::prefs && !positional.empty()) {
            // Splits at the first '=', so "query=a=b" gives the name "query" and the value "a=b".
            const auto equals = argument.find('=');
            // The text is not repeated: it may be a password given without its name.
            if (equals == std::string::npos) return usageError("invalid preference: expected name=value");
            std::string name = argument.substr(0, equals);
            if (name.empty()) return usageError("invalid preference: the name before '=' is missing");
            if (std::ranges::any_of(command.assignments, [&](const auto& given) { return given.first == name; }))
                return usageError("preference '" + name + "' is given twice");
            // An empty value is accepted: for "query=" the start equals the length, where substr
            // returns an empty string.
            command.assignments.emplace_back(std::move(name), argument.substr(equals + 1));
        } else if (positional.size() < positionalCount(command.kind)) {
            positional.push_back(argument);
        } else {
            // For list and templates the first plain word already ends here, for new the third.
            return usageError("unexpected argument '" + argument + "'");
        }
    }
    if (positional.size() < positionalCount(command.kind)) return usageError(missing(command.kind));
    if (!positional.empty()) command.target = positional[0];
    if (positional.size() > 1) command.name = positional[1];
    // A word given as "" was counted as present above, so emptiness needs its own test.
    if (command.kind == Kind::new_ && command.name.empty()) return usageError("the name must not be empty");
    // An empty target passes only if no words were taken, as with list; `install ""` falls through
    // and is reported like a missing archive.
    if (!command.target.empty() || positional.empty()) return command;
    return usageError(missing(command.kind));
}

} // namespace kolvane::launcher
