#include "KolvaneKit/Images/ImageResourceError.hpp"

namespace kolvane {

std::shared_ptr<const ImageResourceError> ImageResourceError::make(Kind kind) {
    return std::make_shared<const ImageResourceError>(kind);
}

std::string ImageResourceError::localizedDescription() const {
    switch (kind_) {
    case Kind::invalidData:
        return "The image data is not an image that can be read";
    case Kind::invalidType:
        return "The image type is not valid";
    }
    return "The image resource is not valid";
}

} // namespace kolvane
