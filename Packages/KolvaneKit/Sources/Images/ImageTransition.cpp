/*
 * Writes a transition as an object with its one duration and reads it back, passing on the error
 * when the object or the number cannot be read.
 */
#include "KolvaneKit/Images/ImageTransition.hpp"

namespace kolvane {

Value ImageTransition::encoded() const {
    return Value(ValueMap{{"fadeInDuration", Value(fadeInDuration)}});
}

Expected<ImageTransition> ImageTransition::decode(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return std::unexpected(keyed.error());
    auto duration = keyed->number("fadeInDuration");
    if (!duration) return std::unexpected(duration.error());
    return fadeIn(*duration);
}

} // namespace kolvane
