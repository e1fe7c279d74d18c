#pragma once
#include "Platform/AppKit/Image.hpp"

#include <optional>

namespace kolvane {

// An image of the encoded data when it is a PNG, JPEG, GIF or TIFF image that
// decodes; none otherwise (other formats are not even tried). The image keeps
// the data as it is, with the type identifier of its format.
std::optional<Image> imageWithData(Bytes data);

// The image's TIFF encoding (of the first frame of an animation); none when
// its data does not decode. Safe from any thread.
std::optional<Bytes> tiffRepresentation(const Image& image);

} // namespace kolvane
