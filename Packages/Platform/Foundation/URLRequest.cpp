/*
 * Looks up and edits the request's header fields, which are kept as an ordered list and searched
 * from the front. addValue() goes through value() and setValue(), so the three share one rule for
 * matching names.
 */
#include "Platform/Foundation/URLRequest.hpp"

#include <algorithm>
#include <cctype>

namespace kolvane {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::optional<std::string> URLRequest::value(std::string_view forHTTPHeaderField) const {
    for (const auto& [name, value] : headers_)
        if (sameName(name, forHTTPHeaderField)) return value;
    return std::nullopt;
}

void URLRequest::setValue(std::optional<std::string> value, std::string_view forHTTPHeaderField) {
    auto found =
        std::ranges::find_if(headers_, [&](const auto& field) { return sameName(field.first, forHTTPHeaderField); });
    if (!value) {
        if (found != headers_.end()) headers_.erase(found);
        return;
    }
    // An existing field keeps its place and the original spelling of its name; a new one goes to
    // the end.
    if (found != headers_.end())
        found->second = std::move(*value);
    else
        headers_.emplace_back(std::string(forHTTPHeaderField), std::move(*value));
}

void URLRequest::addValue(std::string_view value, std::string_view forHTTPHeaderField) {
    auto existing = this->value(forHTTPHeaderField);
    // Adding "b" to "a" gives "a,b"; without an existing field this simply sets the value.
    setValue(existing ? *existing + "," + std::string(value) : std::string(value), forHTTPHeaderField);
}

} // namespace kolvane
