#pragma once
#include <optional>
#include <string>
#include <string_view>

// The RFC 3986 grammar shared by URL and URLComponents; not for other users.
namespace kolvane::url {

// The parts of a reference, as views into its text.
struct Parts {
    std::optional<std::string_view> scheme;
    // Present when the reference has "//" authority, possibly empty.
    std::optional<std::string_view> userInfo;
    std::optional<std::string_view> host; // without the brackets of an IP literal
    std::optional<std::string_view> port; // the digits, possibly empty
    bool hasAuthority = false;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Absent unless the text is a valid RFC 3986 reference (the empty text is one).
std::optional<Parts> split(std::string_view text);
bool isValidScheme(std::string_view scheme);

// Character sets of the grammar.
enum class Set { path, segment, query, queryItemName, queryItemValue, fragment, host, userInfo };
std::string percentEncoded(std::string_view text, Set set);
// Percent escapes decoded; a broken escape stays as it is.
std::string percentDecoded(std::string_view text);

// Reassembles a reference from its (already encoded) parts.
std::string assemble(const std::optional<std::string_view>& scheme, const std::optional<std::string>& authority,
                     std::string_view path, const std::optional<std::string_view>& query,
                     const std::optional<std::string_view>& fragment);

} // namespace kolvane::url
