#pragma once
#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <memory>

namespace kolvane {

// Why an image resource could not be read.
class ImageResourceError final : public Error {
  public:
    enum class Kind { invalidData, invalidType, tooLarge };

    static std::shared_ptr<const ImageResourceError> make(Kind kind);
    // An image whose header gives more pixels than may be decoded.
    static std::shared_ptr<const ImageResourceError> tooLarge(std::uint64_t width, std::uint64_t height);
    explicit ImageResourceError(Kind kind, std::uint64_t width = 0, std::uint64_t height = 0)
        : kind_(kind), width_(width), height_(height) {}

    Kind kind() const { return kind_; }

    // "The image data is not an image that can be read" / "The image type is not
    // valid" / "The image is too large: <width> × <height> pixels, more than the
    // <ceiling> pixels that an image may have"
    std::string localizedDescription() const override;
    std::string domain() const override { return "KolvaneKit.ImageResourceError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }

  private:
    Kind kind_;
    std::uint64_t width_, height_;
};

} // namespace kolvane
