#include "KolvaneKit/Logging/SimpleLogHandler.hpp"

#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "KolvaneKit/Logging/StandardOutput.hpp"

namespace kolvane {

void SimpleLogHandler::log(Logger::Level level, std::string_view message,
                           const std::optional<Logger::Metadata>& metadata, std::string_view file, std::string_view,
                           std::uint32_t line) {
    if (Logger::rawValue(level) < Logger::rawValue(LoggingSwitches::minimumLevel())) return;

    std::string text = "[";
    text += Logger::description(level);
    text += "] " + category_.emoji + " " + category_.label;
    if (!LoggingSwitches::hideFilesAndLines()) text += " [" + logFileName(file) + ":" + std::to_string(line) + "]";
    text += ": ";
    text += message;
    if (metadata) text += " " + metadataText(*metadata);
    text += '\n';
    StandardOutput::write(text);
}

} // namespace kolvane
