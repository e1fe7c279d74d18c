#pragma once
#include "Platform/AppKit/Image.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane {

// An image that the launcher makes itself (an application icon, a rendered
// symbol). An image resource carries it by the name its type is registered
// under in ImageProviderTypes and by the bytes it can be rebuilt from.
class ImageProvider {
  public:
    virtual ~ImageProvider() = default;

    // A text that names the image, for the launcher's caches.
    virtual std::string cacheKey() const = 0;
    // The image, made now; none when it cannot be made.
    virtual std::optional<Image> makeImage() const = 0;

    // The name the provider's type is registered under.
    virtual std::string className() const = 0;
    // The bytes that the registered factory rebuilds the provider from.
    virtual Expected<Bytes> encodedData() const = 0;
};

} // namespace kolvane
