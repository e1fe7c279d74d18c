#pragma once
#include "Platform/Foundation/Error.hpp"

#include <memory>

namespace kolvane {

// Why an image resource could not be read.
class ImageResourceError final : public Error {
  public:
    enum class Kind { invalidData, invalidType };

    static std::shared_ptr<const ImageResourceError> make(Kind kind);
    explicit ImageResourceError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }

    // "The image data is not an image that can be read" / "The image type is not valid"
    std::string localizedDescription() const override;
    std::string domain() const override { return "KolvaneKit.ImageResourceError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }

  private:
    Kind kind_;
};

} // namespace kolvane
