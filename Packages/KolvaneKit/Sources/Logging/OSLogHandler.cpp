/*
 * Turns a log call into one system-log entry: the constructor fixes the subsystem and category,
 * and each call then filters, builds the text and picks a type.
 */
#include "KolvaneKit/Logging/OSLogHandler.hpp"

#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "KolvaneKit/Logging/OSLog+Additions.hpp"

namespace kolvane {
namespace {

// Unlike logForFile(), the package is looked for in the whole path.
std::string subsystemFor(std::string_view file) {
    auto package = componentBeforeSourcesOrTests(splitPathComponents(file));
    return systemLogSubsystemPrefix() + "." + std::string(package.value_or(""));
}

} // namespace

OSLogHandler::OSLogHandler(const Logger::Category& category, std::string_view file)
    : osLog_(subsystemFor(file), category.label) {}

void OSLogHandler::log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
                       std::string_view file, std::string_view function, std::uint32_t line) {
    if (!isEnabled(level)) return;
    if (metadata && metadata->contains("skipOSLog")) return;

    std::string text = "[" + logFileName(file) + ":" + std::string(function) + ":" + std::to_string(line) + "] ";
    text += message;
    if (metadata) text += " " + metadataText(*metadata);

    // Debug has already returned, so the last branch takes what is neither info nor warning; a
    // warning is written as error.
    auto type = level == Logger::Level::info      ? OSLogType::info
                : level == Logger::Level::warning ? OSLogType::error
                                                  : OSLogType::fault;
    // The text is passed as an argument, so a "%" in a message is not read as a format.
    kolvane::osLog(osLog_, type, "%{public}s", text);
}

} // namespace kolvane
