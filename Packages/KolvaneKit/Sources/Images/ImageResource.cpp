/*
 * Builds image resources of five kinds and turns them into JSON and back. The kind is the
 * alternative that storage_ holds: type() derives it, encoded() writes its name and then the keys
 * of that kind, and decodeKeyed() reads the name first and picks the keys to read from it.
 * Decoding ends in the same factory functions that other callers use. A themed resource holds two
 * more resources, so both directions call themselves for it. Failures travel back as Expected
 * values, and the first one met ends the work.
 */
#include "KolvaneKit/Images/ImageResource.hpp"
#include "KolvaneKit/Extensions/URLRequest+Additions.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Images/ImageProviderTypes.hpp"
#include "KolvaneKit/Images/ImageResourceError.hpp"
#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"
#include "Platform/AppKit/Image+Codec.hpp"

#include <array>
#include <utility>

// The JSON form, one object per resource:
//   image       {"type": "image", "data": <TIFF as Base64, or null when there is none>}
//   url         {"type": "url", "link": <URL>, <tail>}
//   urlRequest  {"type": "urlRequest", "request": <request object>, <tail>}
//   provider    {"type": "provider", "provider": {"className": <text>, "data": <Base64>}}
//   themed      {"type": "themed", "lightResource": <resource>, "darkResource": <resource>}
// where the tail is "transforms": [...] (also when empty), "transition": <object or
// null> and, only when there is a placeholder with a TIFF form, "placeholder": <TIFF>.
// Reading ignores keys that the kind does not use; "transition" and "placeholder"
// read as none whenever they cannot be read. Image bytes are decoded only up to
// the pixel ceiling of the codec: a larger image is refused from its header.

namespace kolvane {

namespace {

using ResourceType = ImageResource::ResourceType;

// The one table for both directions: rawValue() looks up the text for a type, decodeKeyed() the
// type for a text. A new type needs an entry here, or it is written with an empty name that cannot
// be read back.
constexpr std::array<std::pair<ResourceType, std::string_view>, 5> kTypes{{
    {ResourceType::image, "image"},
    {ResourceType::url, "url"},
    {ResourceType::urlRequest, "urlRequest"},
    {ResourceType::provider, "provider"},
    {ResourceType::themed, "themed"},
}};

// What carries a provider through JSON.
struct ImageProviderCoder {
    std::string className;
    Bytes data;

    // Gives the size of the data and not its bytes, because this text goes into the error that
    // decodeImageProvider() reports.
    std::string description() const {
        return "ImageProviderCoder(className: \"" + className + "\", data: " + std::to_string(data.size()) + " bytes)";
    }
};

// T cannot be deduced from the error, so each caller names the result type it returns.
template <typename T> Expected<T> failure(ErrorPtr error) {
    return std::unexpected(std::move(error));
}

// Rebuilds the provider named by the coder, through the registered types only.
Expected<std::shared_ptr<ImageProvider>> decodeImageProvider(const ImageProviderCoder& coder) {
    // The type must have been registered before decoding starts. A name without a factory and a
    // factory that returns nullptr both fall through to the same error.
    if (auto factory = ImageProviderTypes::factory(coder.className)) {
        if (auto provider = (*factory)(coder.data)) return provider;
    }
    KolvaneError error("Unable to decode " + coder.description() +
                       ". Ensure the class name is added to ImageProviderTypes array.");
    // Has to come before the return, which moves the error away.
    Reporting::error(error, true);
    return failure<std::shared_ptr<ImageProvider>>(std::make_shared<KolvaneError>(std::move(error)));
}

// The caller has already put "type" and "link" or "request" into the object; this adds the shared
// keys. It fits any source with transforms, transition and placeholder members, and
// decodeSourceTail() is its counterpart.
template <typename Source> Value encodedSource(ValueMap object, const Source& source) {
    object.emplace("transforms", JSONCoding<std::vector<ImageTransform>>::encode(source.transforms));
    object.emplace("transition", source.transition ? source.transition->encoded() : Value());
    if (source.placeholder) {
        // An image without a TIFF form leaves the key out and encoding goes on, so the placeholder
        // is missing after a round trip.
        if (auto tiff = tiffRepresentation(*source.placeholder)) object.emplace("placeholder", Value(std::move(*tiff)));
    }
    return Value(std::move(object));
}

// The keys shared by "url" and "urlRequest": required transforms, forgiving
// transition and placeholder.
struct SourceTail {
    std::vector<ImageTransform> transforms;
    std::optional<Image> placeholder;
    std::optional<ImageTransition> transition;
};

Expected<SourceTail> decodeSourceTail(const KeyedReader& keyed) {
    auto transforms = keyed.list("transforms", ImageTransform::decode);
    // Transforms change what the picture looks like, so a list that cannot be read fails the whole
    // resource, unlike the two keys below.
    if (!transforms) return failure<SourceTail>(transforms.error());
    SourceTail tail{std::move(*transforms), std::nullopt, std::nullopt};
    if (auto reader = keyed.optional("transition")) {
        // An error from decode is dropped here on purpose, leaving the transition empty.
        if (auto transition = ImageTransition::decode(*reader)) tail.transition = *transition;
    }
    if (auto reader = keyed.optional("placeholder")) {
        if (auto data = reader->data()) tail.placeholder = imageWithData(std::move(*data));
    }
    return tail;
}

Expected<ImageResource> decodeKeyed(const KeyedReader& keyed) {
    auto typeReader = keyed.required("type");
    if (!typeReader) return failure<ImageResource>(typeReader.error());
    auto raw = typeReader->text();
    if (!raw) return failure<ImageResource>(raw.error());
    // Stays empty when no entry matches; the texts in kTypes differ, so at most one can match. The
    // error is made by the reader of "type", not by that of the whole object.
    std::optional<ResourceType> type;
    for (const auto& [known, text] : kTypes)
        if (text == *raw) type = known;
    if (!type)
        return failure<ImageResource>(
            typeReader->dataCorrupted("Cannot initialize ResourceType from invalid String value " + *raw));

    switch (*type) {
    case ResourceType::image: {
        auto data = keyed.data("data");
        if (!data) return failure<ImageResource>(data.error());
        auto image = readImageData(std::move(*data));
        // Tested before the general case so that the error can carry the width and height; all
        // other failures become invalidData.
        if (!image && image.error().kind == ImageDataFailure::Kind::tooLarge)
            return failure<ImageResource>(ImageResourceError::tooLarge(image.error().width, image.error().height));
        if (!image) return failure<ImageResource>(ImageResourceError::make(ImageResourceError::Kind::invalidData));
        return ImageResource::image(std::move(*image));
    }
    case ResourceType::url: {
        // The tail is read before the link, so when both are bad the caller gets the error of the
        // tail.
        auto tail = decodeSourceTail(keyed);
        if (!tail) return failure<ImageResource>(tail.error());
        auto link = keyed.url("link");
        if (!link) return failure<ImageResource>(link.error());
        return ImageResource::url(std::move(*link), std::move(tail->transforms), std::move(tail->placeholder),
                                  tail->transition);
    }
    case ResourceType::urlRequest: {
        auto tail = decodeSourceTail(keyed);
        if (!tail) return failure<ImageResource>(tail.error());
        // Reads what encodeURLRequest() wrote in encoded(); the two have to change together.
        auto request = keyed.decode("request", decodeURLRequest);
        if (!request) return failure<ImageResource>(request.error());
        return ImageResource::urlRequest(std::move(*request), std::move(tail->transforms), std::move(tail->placeholder),
                                         tail->transition);
    }
    case ResourceType::provider: {
        auto nested = keyed.nested("provider");
        if (!nested) return failure<ImageResource>(nested.error());
        auto className = nested->text("className");
        if (!className) return failure<ImageResource>(className.error());
        auto data = nested->data("data");
        if (!data) return failure<ImageResource>(data.error());
        // The braces fill an ImageProviderCoder by position, so className has to stay its first
        // member and data its second.
        auto provider = decodeImageProvider({std::move(*className), std::move(*data)});
        if (!provider) return failure<ImageResource>(provider.error());
        return ImageResource::imageProvider(std::move(*provider));
    }
    case ResourceType::themed: {
        // Each half is a complete resource with its own "type" and may be of any kind, even themed
        // again. If the light half fails, the dark one is not read.
        auto light = keyed.decode("lightResource", ImageResource::decode);
        if (!light) return light;
        auto dark = keyed.decode("darkResource", ImageResource::decode);
        if (!dark) return dark;
        return ImageResource::themedImage(std::move(*light), std::move(*dark));
    }
    }
    // Each case above returns, so this is reached only by a type that is in kTypes but has no case
    // in the switch.
    return failure<ImageResource>(ImageResourceError::make(ImageResourceError::Kind::invalidType));
}

} // namespace

// The view points to a string literal, so it stays valid for the whole run. It is empty for a type
// that kTypes does not list.
std::string_view ImageResource::rawValue(ResourceType type) {
    for (const auto& [known, raw] : kTypes)
        if (known == type) return raw;
    return {};
}

ImageResource ImageResource::image(Image image) {
    return ImageResource(std::move(image));
}

ImageResource ImageResource::url(URL link, std::vector<ImageTransform> transforms, std::optional<Image> placeholder,
                                 std::optional<ImageTransition> transition) {
    return ImageResource(URLSource{std::move(link), std::move(transforms), std::move(placeholder), transition});
}

ImageResource ImageResource::urlRequest(URLRequest request, std::vector<ImageTransform> transforms,
                                        std::optional<Image> placeholder, std::optional<ImageTransition> transition) {
    return ImageResource(
        URLRequestSource{std::move(request), std::move(transforms), std::move(placeholder), transition});
}

// A null provider is accepted here and becomes an error only in encoded(). Decoding does not pass
// one, because decodeImageProvider() checks for it.
ImageResource ImageResource::imageProvider(std::shared_ptr<ImageProvider> provider) {
    return ImageResource(std::move(provider));
}

// A resource cannot contain itself by value, so the halves live behind shared pointers. Copies
// share them, which is why they are made const. Both pointers are set here, and encoded() follows
// them without a check.
ImageResource ImageResource::themedImage(ImageResource light, ImageResource dark) {
    return ImageResource(Themed{std::make_shared<const ImageResource>(std::move(light)),
                                std::make_shared<const ImageResource>(std::move(dark))});
}

ImageResource::ResourceType ImageResource::type() const {
    // There is no catch-all overload, so a new alternative in storage_ does not compile until it
    // is given a type here.
    struct Visitor {
        ResourceType operator()(const Image&) const { return ResourceType::image; }
        ResourceType operator()(const URLSource&) const { return ResourceType::url; }
        ResourceType operator()(const URLRequestSource&) const { return ResourceType::urlRequest; }
        ResourceType operator()(const std::shared_ptr<ImageProvider>&) const { return ResourceType::provider; }
        ResourceType operator()(const Themed&) const { return ResourceType::themed; }
    };
    return std::visit(Visitor{}, storage_);
}

// A link without transforms, transition or placeholder becomes {"type": "url", "link": <URL>,
// "transforms": [], "transition": null}. An alternative handled by none of the tests below would
// reach std::get<Themed>, which throws for it.
Expected<Value> ImageResource::encoded() const {
    ValueMap object{{"type", Value(rawValue(type()))}};
    if (const auto* image = std::get_if<Image>(&storage_)) {
        auto tiff = tiffRepresentation(*image);
        object.emplace("data", tiff ? Value(std::move(*tiff)) : Value());
        return Value(std::move(object));
    }
    if (const auto* source = std::get_if<URLSource>(&storage_)) {
        object.emplace("link", Value(source->link.absoluteString()));
        return encodedSource(std::move(object), *source);
    }
    if (const auto* source = std::get_if<URLRequestSource>(&storage_)) {
        object.emplace("request", encodeURLRequest(source->request));
        return encodedSource(std::move(object), *source);
    }
    if (const auto* provider = std::get_if<std::shared_ptr<ImageProvider>>(&storage_)) {
        // Has to be checked before the two calls through the pointer below.
        if (!*provider)
            return std::unexpected(makeError("KolvaneKit.ImageResource", 0, "The image provider is missing"));
        auto data = (*provider)->encodedData();
        // The provider's own error is passed on as it is, and no partly filled object is returned.
        if (!data) return std::unexpected(data.error());
        object.emplace("provider", Value(ValueMap{{"className", Value((*provider)->className())},
                                                  {"data", Value(std::move(*data))}}));
        return Value(std::move(object));
    }
    const auto& themed = std::get<Themed>(storage_);
    // Fails as a whole if either half fails, for example when one of them holds a null provider.
    auto light = themed.light->encoded();
    if (!light) return light;
    auto dark = themed.dark->encoded();
    if (!dark) return dark;
    object.emplace("lightResource", std::move(*light));
    object.emplace("darkResource", std::move(*dark));
    return Value(std::move(object));
}

// A value that cannot be read as an object fails here, before "type" is looked for. decodeKeyed()
// comes back to this function for the halves of a themed resource.
Expected<ImageResource> ImageResource::decode(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return failure<ImageResource>(keyed.error());
    return decodeKeyed(*keyed);
}

// Can fail in either of two steps: building the value, as with a null provider, or writing it as
// JSON.
Expected<Bytes> encodeJSON(const ImageResource& resource) {
    auto value = resource.encoded();
    if (!value) return std::unexpected(value.error());
    return encodeJSONData(*value);
}

// Bytes that do not parse give the parser's error; a value that parses but is no resource gives
// the one from decode().
Expected<ImageResource> decodeImageResource(const Bytes& json) {
    auto value = parseJSONData(json);
    if (!value) return std::unexpected(value.error());
    return ImageResource::decode(ValueReader(*value));
}

// Copies the image into the resource, so the caller keeps its own.
ImageResource asImageResource(const Image& image) {
    return ImageResource::image(image);
}

} // namespace kolvane
