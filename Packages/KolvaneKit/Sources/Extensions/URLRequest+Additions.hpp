#pragma once
#include "Platform/Foundation/URLRequest.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <string>

namespace kolvane {

// The request as a curl command line to paste into a POSIX shell: every
// argument in single quotes (a quote inside becomes '\''), so pasting it never
// runs text from the request. "Cookie" is left out; a body that is not UTF-8 too.
// Empty for a request without URL.
std::string cURLString(const URLRequest& request);
// Kept for callers that offer it; copies nothing.
void copyCURLToClipboard(const URLRequest& request);

// The JSON form of a request: {"url", "method", "headers", "body"}, each null
// when the request has none; the body as Base64.
Value encodeURLRequest(const URLRequest& request);
// The request of that form with the default cache policy and a 60-second
// time-out. "url" must be a valid URL text; a missing, null or mistyped
// "method", "headers" or "body" is simply not set.
Expected<URLRequest> decodeURLRequest(const ValueReader& reader);

} // namespace kolvane
