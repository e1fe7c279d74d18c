#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

namespace kolvane {

// How a loaded image replaces what was shown before it: a fade-in of a duration.
struct ImageTransition {
    // In seconds.
    double fadeInDuration = 0;

    static ImageTransition fadeIn(double duration) { return ImageTransition{duration}; }

    // {"fadeInDuration": seconds}, required when reading.
    Value encoded() const;
    static Expected<ImageTransition> decode(const ValueReader& reader);

    bool operator==(const ImageTransition&) const = default;
};

} // namespace kolvane
