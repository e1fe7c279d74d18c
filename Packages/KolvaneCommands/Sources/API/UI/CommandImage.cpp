/*
 * Reads an icon from a command's dictionary and converts masks to and from their raw texts. Bad
 * input costs only the value concerned, so an icon is made in every case.
 */
#include "KolvaneCommands/API/UI/CommandImage.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <algorithm>
#include <array>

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
    // Comparing with rawValue keeps the spelling in one place, but a new mask must also join this
    // list or its text stays unknown.
    for (auto mask : {Mask::undefined, Mask::circle, Mask::roundedRectangle})
        if (rawValue(mask) == raw) return mask;
    return std::nullopt;
}

CommandImage CommandImage::make(const ValueMap& data) {
    // Every list row may carry two icons: their keys are found in one walk.
    static constexpr std::array<std::string_view, 3> kKeys{"darkImageData", "imageData", "options"};
    static_assert(std::ranges::is_sorted(kKeys));
    // The names are bound by position, so they must follow the order of kKeys.
    const auto [darkImageData, imageData, optionsValue] = viewValues(data, kKeys);
    CommandImage image{lenientViewText(imageData), lenientViewText(darkImageData), std::nullopt};
    // A map with an unknown mask, such as "star", still gives options, with the mask undefined;
    // without a map the options stay absent.
    if (const auto* options = lenientViewMap(optionsValue)) {
        auto mask = lenientViewText("mask", *options);
        image.options =
            Options{mask ? maskFromRawValue(*mask).value_or(Options::Mask::undefined) : Options::Mask::undefined};
    }
    return image;
}

} // namespace kolvane
