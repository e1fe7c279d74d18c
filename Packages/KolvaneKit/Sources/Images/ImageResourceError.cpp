/*
 * Builds the shared, immutable errors for images that cannot be read, and words their messages
 * from the kind and the stored pixel size.
 */
#include "KolvaneKit/Images/ImageResourceError.hpp"

#include "Platform/AppKit/Image+Codec.hpp"

#include <string>

namespace kolvane {

// Width and height stay 0 here, so an error of Kind::tooLarge needs tooLarge(), as its message
// prints both.
std::shared_ptr<const ImageResourceError> ImageResourceError::make(Kind kind) {
    return std::make_shared<const ImageResourceError>(kind);
}

std::shared_ptr<const ImageResourceError> ImageResourceError::tooLarge(std::uint64_t width, std::uint64_t height) {
    return std::make_shared<const ImageResourceError>(Kind::tooLarge, width, height);
}

std::string ImageResourceError::localizedDescription() const {
    switch (kind_) {
    case Kind::invalidData:
        return "The image data is not an image that can be read";
    case Kind::invalidType:
        return "The image type is not valid";
    case Kind::tooLarge:
        return "The image is too large: " + std::to_string(width_) + " × " + std::to_string(height_) +
               " pixels, more than the " + std::to_string(kMaximumImagePixels) + " pixels that an image may have";
    }
    // Reached only by a value outside the three kinds, since each case returns.
    return "The image resource is not valid";
}

} // namespace kolvane
