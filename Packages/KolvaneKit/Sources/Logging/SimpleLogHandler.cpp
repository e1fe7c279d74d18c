#include "KolvaneKit/Logging/SimpleLogHandler.hpp"

#include "KolvaneKit/Extensions/String+ControlCharacters.hpp"

#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "KolvaneKit/Logging/StandardOutput.hpp"

namespace kolvane {

bool SimpleLogHandler::isEnabled(Logger::Level level) const {
    return Logger::rawValue(level) >= Logger::rawValue(LoggingSwitches::minimumLevel());
}

void SimpleLogHandler::log(Logger::Level level, std::string_view message,
                           const std::optional<Logger::Metadata>& metadata, std::string_view file, std::string_view,
                           std::uint32_t line) {
    if (!isEnabled(level)) return;

    std::string text = "[";
    text += Logger::description(level);
    text += "] " + category_.emoji + " " + category_.label;
    if (!LoggingSwitches::hideFilesAndLines()) text += " [" + logFileName(file) + ":" + std::to_string(line) + "]";
    text += ": ";
    // Messages carry text from commands and peers: it must not drive the terminal
    // the log goes to, nor pass for lines of its own.
    text += escapingControlCharacters(message, LineBreaks::indent);
    if (metadata) text += " " + escapingControlCharacters(metadataText(*metadata), LineBreaks::indent);
    text += '\n';
    StandardOutput::write(text);
}

} // namespace kolvane
