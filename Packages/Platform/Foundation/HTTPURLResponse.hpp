#pragma once
#include "Platform/Foundation/URL.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

// The answer to an HTTP request: its URL, status code and header fields.
struct HTTPURLResponse {
    std::optional<URL> url;
    int statusCode = 0;
    // In the order the server sent them; a field the server repeated holds its values joined with ", ".
    std::vector<std::pair<std::string, std::string>> headerFields;

    // The field's value; names compare without regard to case.
    std::optional<std::string> value(std::string_view forHTTPHeaderField) const;
    // The length that "Content-Length" states, -1 when it states none.
    std::int64_t expectedContentLength() const;
    // From "Content-Type", lower-cased: "text/html" and "utf-8" for "Text/HTML; charset=UTF-8".
    std::optional<std::string> mimeType() const;
    std::optional<std::string> textEncodingName() const;
};

} // namespace kolvane
