#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kolvane {

// A type that reads itself from JSON text, as Value does.
template <typename T>
concept JSONDecodable = requires(std::string_view text) {
    {T::fromJSON(text)};
};

// Decodes the bytes as JSON into T. The decoder's own error reaches the caller
// unchanged (wrapped without a message of ours).
template <JSONDecodable T> Result<T> decodeObject(const Bytes& data) {
    auto decoded = T::fromJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!decoded) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(decoded.error())>, KolvaneError>) {
            return std::unexpected(std::move(decoded).error());
        } else {
            return std::unexpected(KolvaneError::wrapping(std::move(decoded).error()));
        }
    }
    return std::move(*decoded);
}

struct JSONReadingOptions {
    // A top-level value that is neither an object nor an array parses instead of failing.
    bool fragmentsAllowed = false;
};

// The bytes parsed as a JSON object. Malformed JSON fails with the parser's
// error; any other top-level value with
// "Failed to decode dictionary from data. The object is in different format: "
// followed by the value's printed form.
Result<ValueMap> decodeJSONDictionary(const Bytes& data, JSONReadingOptions options = {});

// The image file extension that the first byte suggests: "gif", "tiff", "png"
// or "jpg"; absent for empty data or any other first byte.
std::optional<std::string> pathExtension(const Bytes& data);

} // namespace kolvane
