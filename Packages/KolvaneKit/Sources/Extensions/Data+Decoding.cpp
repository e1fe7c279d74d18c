/*
 * Parses bytes as a JSON object and maps a first byte to an image file extension; the two
 * functions share nothing.
 */
#include "KolvaneKit/Extensions/Data+Decoding.hpp"

#include "Platform/Foundation/DecodingError.hpp"

namespace kolvane {

Result<ValueMap> decodeJSONDictionary(const Bytes& data, JSONReadingOptions options) {
    auto value = Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!value) return std::unexpected(KolvaneError::wrapping(value.error()));
    // The option changes only which error a bare value gives: 5 fails here without it and at the
    // end with it, while [1] passes this check and fails at the end either way.
    if (!options.fragmentsAllowed && !value->isMap() && !value->isList()) {
        return std::unexpected(KolvaneError::wrapping(DecodingError::dataCorrupted(
            {}, "JSON text did not start with array or object and option to allow fragments not set.")));
    }
    if (auto* map = value->asMap()) return std::move(*map);
    return std::unexpected(KolvaneError("Failed to decode dictionary from data. The object is in different format: " +
                                        value->description()));
}

std::optional<std::string> pathExtension(const Bytes& data) {
    // Must come before the switch, as front() on empty data is undefined.
    if (data.empty()) return std::nullopt;
    switch (data.front()) {
    case 0x47:
        return "gif";
    case 0x49:
    case 0x4D:
        return "tiff";
    case 0x89:
        return "png";
    case 0xFF:
        return "jpg";
    default:
        return std::nullopt;
    }
}

} // namespace kolvane
