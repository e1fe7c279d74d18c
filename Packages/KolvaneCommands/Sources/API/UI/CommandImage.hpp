#pragma once
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// An icon: image data for light and dark appearance and a mask.
struct CommandImage {
    struct Options {
        enum class Mask { undefined, circle, roundedRectangle };
        Mask mask = Mask::undefined;

        bool operator==(const Options&) const = default;
    };

    std::optional<std::string> imageData;
    std::optional<std::string> darkImageData;
    std::optional<Options> options;

    // Never fails: every missing or mistyped key reads as absent, an unknown mask as undefined.
    static CommandImage make(const ValueMap& data);

    bool operator==(const CommandImage&) const = default;
};

std::string_view rawValue(CommandImage::Options::Mask mask);
std::optional<CommandImage::Options::Mask> maskFromRawValue(std::string_view raw);

} // namespace kolvane
