/*
 * Turns a URL request into two other forms: a curl command for a shell, and a JSON value that can
 * be read back into a request. Encoding and decoding must agree on the keys "url", "method",
 * "headers" and "body" and on Base64 for the body. Decoding fails only over the keyed container or
 * the URL; the other parts are set one by one on a request that already has its URL.
 */
#include "KolvaneKit/Extensions/URLRequest+Additions.hpp"

#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/UTF8.hpp"

#include <algorithm>
#include <cctype>

namespace kolvane {
namespace {

// One shell word in single quotes.
std::string shellQuoted(std::string_view text) {
    std::string result = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word reopened: it's becomes 'it'\''s'. An empty text gives '', which is
        // still an argument.
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

} // namespace

std::string cURLString(const URLRequest& request) {
    if (!request.url()) return {};
    std::string command = "curl --location";
    // A plain method name stays bare; anything else is quoted like the rest.
    auto method = request.httpMethod();
    // The test for empty is needed because all_of is true for an empty range; a bare empty method
    // would make curl take the URL as the method. The cast is needed because isalnum is undefined
    // for negative values.
    bool plain = !method.empty() && std::ranges::all_of(method, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    command += " --request " + (plain ? method : shellQuoted(method));
    command += " " + shellQuoted(request.url()->absoluteString());
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        if (name == "Cookie") continue;
        // The backslash before the line break continues the command on the next line.
        command += " \\\n-H " + shellQuoted(name + ": " + value);
    }
    if (const auto& body = request.httpBody()) {
        std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
        if (isValidUTF8(text)) command += " \\\n-d " + shellQuoted(text);
    }
    return command;
}

void copyCURLToClipboard(const URLRequest&) {}

Value encodeURLRequest(const URLRequest& request) {
    ValueMap headers;
    for (const auto& [name, value] : request.allHTTPHeaderFields())
        headers.insert_or_assign(name, value);
    return ValueMap{
        {"url", request.url() ? Value(request.url()->absoluteString()) : Value()},
        {"method", request.httpMethod()},
        {"headers", request.allHTTPHeaderFields().empty() ? Value() : Value(std::move(headers))},
        {"body", request.httpBody() ? Value(base64Encoded(*request.httpBody())) : Value()},
    };
}

Expected<URLRequest> decodeURLRequest(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return std::unexpected(keyed.error());
    auto url = keyed->url("url");
    if (!url) return std::unexpected(url.error());
    URLRequest request(std::move(*url));
    // Two layers are tested: first whether reading succeeded, then whether a value was there. If
    // either fails, the request keeps its default.
    if (auto method = keyed->optionalText("method"); method && *method) request.setHTTPMethod(**method);
    if (auto headers = keyed->optionalMap("headers", [](const ValueReader& value) { return value.text(); });
        headers && *headers) {
        for (auto& [name, value] : **headers)
            request.setValue(std::move(value), name);
    }
    if (auto body = keyed->optionalData("body"); body && *body) request.setHTTPBody(std::move(**body));
    return request;
}

} // namespace kolvane
