#pragma once
#include "Platform/Foundation/URL.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvane {

// The answer to an HTTP request: its URL, status code and header fields.
struct HTTPURLResponse {
    std::optional<URL> url;
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
};

} // namespace kolvane
