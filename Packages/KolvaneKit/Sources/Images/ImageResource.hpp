#pragma once
#include "KolvaneKit/Images/ImageProvider.hpp"
#include "KolvaneKit/Images/ImageTransform.hpp"
#include "KolvaneKit/Images/ImageTransition.hpp"
#include "Platform/AppKit/Image.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/URLRequest.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace kolvane {

// Where an image comes from: an image in memory, a URL or a full request to
// load it from (with transforms, a placeholder and a transition), a provider
// of the launcher's own, or one resource for the light and one for the dark
// appearance. Loading and drawing are the launcher's business; this is the
// description and its JSON form. An immutable value.
class ImageResource {
  public:
    struct URLSource {
        URL link;
        std::vector<ImageTransform> transforms;
        std::optional<Image> placeholder;
        std::optional<ImageTransition> transition;
    };
    struct URLRequestSource {
        URLRequest request;
        std::vector<ImageTransform> transforms;
        std::optional<Image> placeholder;
        std::optional<ImageTransition> transition;
    };
    struct Themed {
        std::shared_ptr<const ImageResource> light;
        std::shared_ptr<const ImageResource> dark;
    };
    using Storage = std::variant<Image, URLSource, URLRequestSource, std::shared_ptr<ImageProvider>, Themed>;

    // The kind of a resource; the raw values are the JSON "type" texts.
    enum class ResourceType { image, url, urlRequest, provider, themed };
    static std::string_view rawValue(ResourceType type);

    static ImageResource image(Image image);
    static ImageResource url(URL link, std::vector<ImageTransform> transforms = {},
                             std::optional<Image> placeholder = std::nullopt,
                             std::optional<ImageTransition> transition = std::nullopt);
    static ImageResource urlRequest(URLRequest request, std::vector<ImageTransform> transforms = {},
                                    std::optional<Image> placeholder = std::nullopt,
                                    std::optional<ImageTransition> transition = std::nullopt);
    // The provider must not be null.
    static ImageResource imageProvider(std::shared_ptr<ImageProvider> provider);
    static ImageResource themedImage(ImageResource light, ImageResource dark);

    const Storage& storage() const { return storage_; }
    ResourceType type() const;

    // The JSON form (see ImageResource.cpp). Fails only when a provider's
    // encodedData() fails.
    Expected<Value> encoded() const;
    // Fails with the decoding error of the first required key that is missing
    // or mistyped, with ImageResourceError::Kind::invalidData for image bytes
    // that make no image, with ImageResourceError::Kind::tooLarge for image
    // bytes whose header gives more pixels than may be decoded (a placeholder
    // of either kind reads as none), or, for a provider whose class name is not
    // registered, with a KolvaneError that is also reported.
    static Expected<ImageResource> decode(const ValueReader& reader);

    // Resources compare by kind alone.
    bool operator==(const ImageResource& other) const { return type() == other.type(); }

  private:
    explicit ImageResource(Storage storage) : storage_(std::move(storage)) {}

    Storage storage_;
};

// The JSON bytes of the resource; fails like a JSON encoder does.
Expected<Bytes> encodeJSON(const ImageResource& resource);
// The resource of JSON bytes.
Expected<ImageResource> decodeImageResource(const Bytes& json);
ImageResource asImageResource(const Image& image);

} // namespace kolvane

// Hashes the kind's raw text only, as equality looks at the kind only.
template <> struct std::hash<kolvane::ImageResource> {
    std::size_t operator()(const kolvane::ImageResource& resource) const noexcept {
        return std::hash<std::string_view>{}(kolvane::ImageResource::rawValue(resource.type()));
    }
};
