#pragma once
#include "Platform/Foundation/HTTPURLResponse.hpp"

namespace kolvane {

// The status codes of a successful response: 200 up to, not including, 300.
struct AcceptableStatusCodes {
    int lowerBound = 200;
    int upperBound = 300;
    bool contains(int code) const { return code >= lowerBound && code < upperBound; }
};
inline constexpr AcceptableStatusCodes acceptableStatusCodes{};

inline bool isValid(const HTTPURLResponse& response) {
    return acceptableStatusCodes.contains(response.statusCode);
}

} // namespace kolvane
