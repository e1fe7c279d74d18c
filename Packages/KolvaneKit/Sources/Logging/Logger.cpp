/*
 * Funnels the logging calls of a source file into its handler. The debug, info, warning and error
 * overloads meet in the private log(), which asks the handler about the level and only then goes
 * on to the public log(), which forwards without asking. The handler is picked once, in the
 * constructor, and is all the state a logger has. The level texts and the categories that
 * factories receive are made here too.
 */
#include "KolvaneKit/Logging/Logger.hpp"

#include "KolvaneKit/Helpers/SourceLocation+Additions.hpp"
#include "KolvaneKit/Logging/LogHandler.hpp"
#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "KolvaneKit/Logging/LoggingSystem.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"

namespace kolvane {

// The range is checked on the 64-bit value, before the cast narrows it: 4294967297 gives none,
// where a bare cast would give 1, info. The upper bound has to move along with Level.
std::optional<Logger::Level> Logger::levelFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Level>(raw);
}

namespace {

// Rows are found by raw value without a bounds check, so their order must follow Level: warning is
// 2 and reads the third row. A new level needs a row of its own. The views point at literals and
// stay valid for the whole process.
struct LevelTexts {
    std::string_view longText;
    std::string_view shortText;
};

// By raw value.
constexpr LevelTexts kLevelTexts[] = {
    {"Debug", "D"},
    {"Info", "I"},
    {"\u26A0\uFE0F Warning", "\u26A0\uFE0F"},
    {"\U0001F525 Error", "\U0001F525"},
};

} // namespace

std::string_view Logger::longDescription(Level level) {
    return kLevelTexts[rawValue(level)].longText;
}

std::string_view Logger::shortDescription(Level level) {
    return kLevelTexts[rawValue(level)].shortText;
}

// LoggingSwitches keeps the first value it read, so a later change in the defaults does not alter
// the texts of a running process.
std::string_view Logger::description(Level level) {
    return LoggingSwitches::useShortLogLevels() ? shortDescription(level) : longDescription(level);
}

const Logger::Category& Logger::Category::commands() {
    // Never destroyed, like the file loggers made from it.
    static dispatch_detail::NoDestructor<const Category> category(Category{"Commands", "\u2795"});
    return *category;
}

Logger::Category Logger::Category::navigation() {
    return {"Navigation", "\U0001F9ED"};
}

Logger::Category Logger::Category::userInteraction() {
    return {"User Interaction", "\U0001F446"};
}

// "/w/KolvaneKit/Sources/Logging/Logger.cpp" gives "KolvaneKit". The components are views into
// `file`; packageName() copies the one it picks, so the category does not depend on the path's
// lifetime.
Logger::Category Logger::Category::package(std::string_view file) {
    return {packageName(splitPathComponents(file)), "\U0001F4E6"};
}

// The extension stays, unlike in logFileName(): "/a/b.cpp" gives "b.cpp". A path that ends in "/"
// gives an empty label.
Logger::Category Logger::Category::file(std::string_view path) {
    return {std::string(splitPathComponents(path).back()), "\U0001F5D2"};
}

std::string Logger::Category::packageName(const std::vector<std::string_view>& pathComponents) {
    auto name = componentBeforeSourcesOrTests(pathComponents);
    return name ? std::string(*name) : "Unknown package";
}

// The log calls use handler_ without a null check, so a factory has to return a handler even for a
// disabled logger.
Logger::Logger(const Category& category, std::string_view file, bool isEnabled)
    : handler_(LoggingSystem::factory()(category, file, isEnabled)) {}

// A direct call reaches the handler even at a level for which isEnabled() is false.
void Logger::log(Level level, std::string_view message, std::optional<Metadata> metadata, std::string_view file,
                 std::string_view function, std::uint32_t line) const {
    handler_->log(level, message, metadata, file, function, line);
}

bool Logger::isEnabled(Level level) const {
    return handler_->isEnabled(level);
}

void Logger::log(Level level, std::string_view message, std::optional<Metadata> metadata,
                 const std::source_location& where) const {
    // Before the caller's function name is made readable, the costly part of a call.
    if (!isEnabled(level)) return;
    // The six arguments select the public overload, so this is no recursion. Texts built for the
    // call live until it returns; a handler that keeps them longer has to copy them.
    log(level, message, std::move(metadata), where.file_name(), readableFunctionName(where.function_name()),
        where.line());
}

namespace {

// Marked public explicitly: a plain string would convert to a private value and print as
// "<redacted>".
Logger::Metadata errorMetadata(const Error& error) {
    return {{"error", Logger::MetadataValue::publicValue(error.description())}};
}

} // namespace

// The default `where` is evaluated at the call site and has to be handed on; calling current() in
// here would name this file instead.
void Logger::debug(std::string_view message, std::source_location where) const {
    log(Level::debug, message, std::nullopt, where);
}
void Logger::info(std::string_view message, std::source_location where) const {
    log(Level::info, message, std::nullopt, where);
}
void Logger::warning(std::string_view message, std::source_location where) const {
    log(Level::warning, message, std::nullopt, where);
}
void Logger::error(std::string_view message, std::source_location where) const {
    log(Level::error, message, std::nullopt, where);
}

void Logger::debug(std::string_view message, Metadata metadata, std::source_location where) const {
    log(Level::debug, message, std::move(metadata), where);
}
void Logger::info(std::string_view message, Metadata metadata, std::source_location where) const {
    log(Level::info, message, std::move(metadata), where);
}
void Logger::warning(std::string_view message, Metadata metadata, std::source_location where) const {
    log(Level::warning, message, std::move(metadata), where);
}
void Logger::error(std::string_view message, Metadata metadata, std::source_location where) const {
    log(Level::error, message, std::move(metadata), where);
}

// In this family the error's description is built before the level is checked, so it costs time
// even when nothing is written.
void Logger::debug(std::string_view message, const Error& error, std::source_location where) const {
    log(Level::debug, message, errorMetadata(error), where);
}
void Logger::info(std::string_view message, const Error& error, std::source_location where) const {
    log(Level::info, message, errorMetadata(error), where);
}
void Logger::warning(std::string_view message, const Error& error, std::source_location where) const {
    log(Level::warning, message, errorMetadata(error), where);
}
void Logger::error(std::string_view message, const Error& error, std::source_location where) const {
    log(Level::error, message, errorMetadata(error), where);
}

// errorMetadata() does not fit here: it would take description(), not debugDescription().
void Logger::error(const KolvaneError& error, std::source_location where) const {
    log(Level::error, error.errorDescription(),
        Metadata{{"error", MetadataValue::publicValue(error.debugDescription())}}, where);
}

} // namespace kolvane
