#pragma once
#include "Platform/AppKit/Image.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace kolvane {

// The most pixels (width × height, as an image's header gives them) that an
// image may have to be decoded: 50 megapixels, 200 MB once decoded, enough for
// an 8K screenshot or a 48-megapixel photograph. Larger images are refused from
// their header, before any pixel is decoded or any room made for one.
inline constexpr std::uint64_t kMaximumImagePixels = 50'000'000;

// Why data makes no image.
struct ImageDataFailure {
    enum class Kind {
        notAnImage, // no PNG, JPEG, GIF or TIFF image that decodes
        tooLarge,   // more pixels than kMaximumImagePixels
    };
    Kind kind;
    // The size that the header gives, for tooLarge.
    std::uint64_t width = 0, height = 0;
};

// An image of the encoded data when it is a PNG, JPEG, GIF or TIFF image that
// decodes within the pixel ceiling (other formats are not even tried). The
// image keeps the data as it is, with the type identifier of its format.
std::expected<Image, ImageDataFailure> readImageData(Bytes data);
// The same, without the reason.
std::optional<Image> imageWithData(Bytes data);

// The image's TIFF encoding (of the first frame of an animation); none when
// its data does not decode within the pixel ceiling. Safe from any thread.
std::optional<Bytes> tiffRepresentation(const Image& image);

} // namespace kolvane
