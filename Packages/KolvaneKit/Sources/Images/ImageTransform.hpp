#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace kolvane {

// A change that the launcher makes to an image it loaded.
class ImageTransform {
  public:
    struct RoundedCorners {
        double cornerRadius = 0;
        bool operator==(const RoundedCorners&) const = default;
    };
    struct Resize {
        double width = 0;
        double height = 0;
        bool operator==(const Resize&) const = default;
    };
    struct FaviconFallbackResolver {
        std::string placeholderImageName;
        std::string host;
        bool operator==(const FaviconFallbackResolver&) const = default;
    };
    struct Circle {
        bool operator==(const Circle&) const = default;
    };
    using Kind = std::variant<RoundedCorners, Resize, FaviconFallbackResolver, Circle>;

    // The JSON "type" of each case.
    enum class TransformType { makeCircle, roundCorners, resize, resolveFaviconFallback };
    static std::string_view rawValue(TransformType type);

    ImageTransform(Kind kind) : kind_(std::move(kind)) {}

    const Kind& kind() const { return kind_; }
    TransformType type() const;

    // {"type": ..., and the case's keys}: "cornerRadius"; "size" as [width,
    // height]; "placheholderImageName" (spelled so on the wire) and "host".
    Value encoded() const;
    // Every key of the case is required.
    static Expected<ImageTransform> decode(const ValueReader& reader);

    bool operator==(const ImageTransform&) const = default;

  private:
    Kind kind_;
};

} // namespace kolvane
