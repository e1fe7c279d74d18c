/*
 * Turns image transforms into dynamic values and back. One table ties each case to its "type"
 * text, and both directions read it through rawValue(), so the two cannot drift apart. Encoding
 * writes the type and then the keys of the held case; decoding reads the type first, as it decides
 * which other keys are required, and passes the first error on unchanged.
 */
#include "KolvaneKit/Images/ImageTransform.hpp"

#include <array>
#include <utility>

namespace kolvane {

namespace {

// A new TransformType needs a row here: without one rawValue() gives an empty text, which
// encoded() would write as the type.
constexpr std::array<std::pair<ImageTransform::TransformType, std::string_view>, 4> kTypes{{
    {ImageTransform::TransformType::makeCircle, "makeCircle"},
    {ImageTransform::TransformType::roundCorners, "roundCorners"},
    {ImageTransform::TransformType::resize, "resize"},
    {ImageTransform::TransformType::resolveFaviconFallback, "resolveFaviconFallback"},
}};

// The wire's own spelling, kept so that stored resources still read.
constexpr std::string_view kPlaceholderImageNameKey = "placheholderImageName";

// Reads the numbers in the order that encoded() writes them, so [64, 32] becomes width 64 and
// height 32.
Expected<ImageTransform::Resize> decodeSize(const ValueReader& reader) {
    auto numbers = reader.list([](const ValueReader& element) { return element.number(); });
    if (!numbers) return std::unexpected(numbers.error());
    // The count is checked before indexing: [64] or [64, 32, 1] is an error, not a size with a
    // guessed or dropped number.
    if (numbers->size() != 2)
        return std::unexpected(reader.dataCorrupted("Expected a size as [width, height], found " +
                                                    std::to_string(numbers->size()) + " numbers"));
    return ImageTransform::Resize{(*numbers)[0], (*numbers)[1]};
}

} // namespace

std::string_view ImageTransform::rawValue(TransformType type) {
    for (const auto& [known, raw] : kTypes)
        if (known == type) return raw;
    return {};
}

// The visitor names each alternative and has no catch-all, so an alternative added to Kind fails
// to compile until it gets a type here.
ImageTransform::TransformType ImageTransform::type() const {
    struct Visitor {
        TransformType operator()(const RoundedCorners&) const { return TransformType::roundCorners; }
        TransformType operator()(const Resize&) const { return TransformType::resize; }
        TransformType operator()(const FaviconFallbackResolver&) const { return TransformType::resolveFaviconFallback; }
        TransformType operator()(const Circle&) const { return TransformType::makeCircle; }
    };
    return std::visit(Visitor{}, kind_);
}

// A circle matches none of the branches, as its type says it all: {"type": "makeCircle"}. A resize
// to 64 by 32 gives {"type": "resize", "size": [64, 32]}.
Value ImageTransform::encoded() const {
    ValueMap object{{"type", Value(rawValue(type()))}};
    if (const auto* corners = std::get_if<RoundedCorners>(&kind_)) {
        object.emplace("cornerRadius", Value(corners->cornerRadius));
    } else if (const auto* resize = std::get_if<Resize>(&kind_)) {
        object.emplace("size", Value(ValueList{Value(resize->width), Value(resize->height)}));
    } else if (const auto* favicon = std::get_if<FaviconFallbackResolver>(&kind_)) {
        object.emplace(kPlaceholderImageNameKey, Value(favicon->placeholderImageName));
        object.emplace("host", Value(favicon->host));
    }
    return Value(std::move(object));
}

Expected<ImageTransform> ImageTransform::decode(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return std::unexpected(keyed.error());
    auto typeReader = keyed->required("type");
    if (!typeReader) return std::unexpected(typeReader.error());
    auto raw = typeReader->text();
    if (!raw) return std::unexpected(raw.error());
    // A circle needs no further key, and keys of other cases that happen to be present are not
    // looked at.
    if (*raw == rawValue(TransformType::makeCircle)) return ImageTransform(Circle{});
    if (*raw == rawValue(TransformType::roundCorners)) {
        auto radius = keyed->number("cornerRadius");
        if (!radius) return std::unexpected(radius.error());
        return ImageTransform(RoundedCorners{*radius});
    }
    if (*raw == rawValue(TransformType::resize)) {
        auto size = keyed->decode("size", decodeSize);
        if (!size) return std::unexpected(size.error());
        return ImageTransform(*size);
    }
    if (*raw == rawValue(TransformType::resolveFaviconFallback)) {
        auto name = keyed->text(kPlaceholderImageNameKey);
        if (!name) return std::unexpected(name.error());
        auto host = keyed->text("host");
        if (!host) return std::unexpected(host.error());
        return ImageTransform(FaviconFallbackResolver{std::move(*name), std::move(*host)});
    }
    // An unknown type is an error raised on the type's own reader, not on that of the whole
    // object; no default transform stands in for it.
    return std::unexpected(
        typeReader->dataCorrupted("Cannot initialize TransformType from invalid String value " + *raw));
}

} // namespace kolvane
