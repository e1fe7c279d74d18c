/*
 * Builds the texts that name source files in messages, each form wrapping the one before it.
 */
#include "KolvaneCommands/Commands/CommandSourceFile.hpp"

#include <fmt/format.h>

namespace kolvane {

std::string CommandSourceFile::description() const {
    return fmt::format("CommandSourceFile(url: {}, isRequired: {})", url.absoluteString(), isRequired);
}

std::string CommandSourceFile::qualifiedDescription() const {
    return "KolvaneCommands." + description();
}

std::string CommandSourceFile::listDescription(std::span<const CommandSourceFile> files) {
    std::string text = "[";
    for (const auto& file : files) {
        // A size above 1 means an entry already follows the "[", so the first gets no separator.
        if (text.size() > 1) text += ", ";
        text += file.qualifiedDescription();
    }
    return text + "]";
}

} // namespace kolvane
