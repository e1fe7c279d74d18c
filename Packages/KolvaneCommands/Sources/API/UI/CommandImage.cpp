#include "KolvaneCommands/API/UI/CommandImage.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

std::string_view rawValue(CommandImage::Options::Mask mask) {
    switch (mask) {
    case CommandImage::Options::Mask::undefined:
        return "undefined";
    case CommandImage::Options::Mask::circle:
        return "circle";
    case CommandImage::Options::Mask::roundedRectangle:
        return "roundedRectangle";
    }
    return "undefined";
}

std::optional<CommandImage::Options::Mask> maskFromRawValue(std::string_view raw) {
    using Mask = CommandImage::Options::Mask;
    for (auto mask : {Mask::undefined, Mask::circle, Mask::roundedRectangle})
        if (rawValue(mask) == raw) return mask;
    return std::nullopt;
}

CommandImage CommandImage::make(const ValueMap& data) {
    CommandImage image{lenientViewText("imageData", data), lenientViewText("darkImageData", data), std::nullopt};
    if (const auto* options = lenientViewMap("options", data)) {
        auto mask = lenientViewText("mask", *options);
        image.options =
            Options{mask ? maskFromRawValue(*mask).value_or(Options::Mask::undefined) : Options::Mask::undefined};
    }
    return image;
}

} // namespace kolvane
