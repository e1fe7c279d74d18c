/*
 * Gathers a response's header fields from lines passed in one by one, in order. A status line
 * starts afresh, so after a redirect or an interim response only the last block remains; a blank
 * line closes the block.
 */
#include "Platform/Networking/HTTPResponseHeaders.hpp"

#include "Platform/Foundation/HTTPHeaderField.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace kolvane {

namespace {

// Each byte as the Latin-1 character of its value, so that "caf\xe9" reads "café".
std::string latin1(std::string_view bytes) {
    if (std::ranges::all_of(bytes, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return std::string(bytes);
    std::string text;
    // A Latin-1 character takes at most two bytes in UTF-8.
    text.reserve(bytes.size() * 2);
    for (char byte : bytes)
        Unicode::appendUTF8(text, static_cast<unsigned char>(byte));
    return text;
}

} // namespace

void HTTPResponseHeaders::receive(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        fields_.clear();
        ended_ = false;
        return;
    }
    // Trailer fields that follow the blank line are not added to the headers.
    if (ended_) return;
    if (trimmingHTTPWhitespace(line).empty()) {
        ended_ = true;
        return;
    }
    // A folded line continues the value of the field before it.
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        fields_.back().second += " " + latin1(trimmingHTTPWhitespace(line));
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto name = latin1(trimmingHTTPWhitespace(line.substr(0, colon)));
    auto value = latin1(trimmingHTTPWhitespace(line.substr(colon + 1)));
    // A repeated field joins the first: "Vary: a" and then "Vary: b" give "a, b", at the first
    // one's place and in its spelling.
    auto existing =
        std::ranges::find_if(fields_, [&](const auto& field) { return isSameHTTPHeaderName(field.first, name); });
    if (existing != fields_.end())
        existing->second += ", " + value;
    else
        fields_.emplace_back(std::move(name), std::move(value));
}

} // namespace kolvane
