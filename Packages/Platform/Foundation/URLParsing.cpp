/*
 * Splits a URL reference into parts, checks their characters, and converts text to and from
 * percent-encoding. split() works from left to right, cutting each part off the front of the
 * remaining text, so scheme, authority, path, query and fragment must be taken in that order.
 * isAllowed() is the one table of permitted characters, used by split() for checking and by
 * percentEncoded() for choosing what to escape. assemble() is the reverse of split() but checks
 * and encodes nothing.
 */
#include "Platform/Foundation/URLParsing.hpp"

#include <cctype>

namespace kolvane::url {
namespace {

// These tests compare ASCII ranges directly, so the locale has no influence and bytes of
// multi-byte UTF-8 characters never match.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isPChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// "%" is in none of the sets: percentEncoded() therefore escapes it, and isValid() deals with
// escapes before asking here.
bool isAllowed(char c, Set set) {
    switch (set) {
    case Set::segment:
        return isPChar(c);
    case Set::path:
        return isPChar(c) || c == '/';
    case Set::query:
    case Set::fragment:
        return isPChar(c) || c == '/' || c == '?';
    case Set::queryItemName:
        return (isPChar(c) || c == '/' || c == '?') && c != '&' && c != '=';
    case Set::queryItemValue:
        // "=" may stay in a value because an item is split at its first "=" only; in a name it
        // would end the name early.
        return (isPChar(c) || c == '/' || c == '?') && c != '&';
    case Set::host:
        return isUnreserved(c) || isSubDelim(c);
    case Set::userInfo:
        // ":" is left out because it separates user and password; split() permits it separately
        // when it checks the two together.
        return isUnreserved(c) || isSubDelim(c);
    }
    return false;
}

// Every character is in the set or starts a valid percent escape.
bool isValid(std::string_view text, bool (*allowed)(char)) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c == '%') {
            // Both hex digits must exist: "%4" is refused, while "%41" just fits.
            if (index + 2 >= text.size()) return false;
            if (!isHex(text[index + 1]) || !isHex(text[index + 2])) return false;
            index += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// Checks the characters between the brackets, not the structure of the address. A leading "v"
// admits the wider character set of future address forms.
bool isValidIPLiteral(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(isHex(c) || c == ':' || c == '.' || (text[0] == 'v' && (isUnreserved(c) || isSubDelim(c))))) return false;
    return true;
}

} // namespace

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    return true;
}

// The parts are views into the text, which must outlive them.
std::optional<Parts> split(std::string_view text) {
    Parts parts;
    std::string_view rest = text;

    // In "a/b:c" the slash comes first, so the colon belongs to the path and there is no scheme.
    if (auto end = rest.find_first_of(":/?#"); end != std::string_view::npos && rest[end] == ':') {
        // A colon before any "/", "?" or "#" ends a scheme; without a valid
        // scheme in front, the reference is ambiguous and refused.
        if (!isValidScheme(rest.substr(0, end))) return std::nullopt;
        parts.scheme = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(authority.size());
        parts.hasAuthority = true;
        // The last "@" ends the user info. An earlier one stays inside it and fails the check, so
        // "a@b@c" is refused.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            parts.userInfo = authority.substr(0, at);
            if (!isValid(*parts.userInfo, [](char c) { return isAllowed(c, Set::userInfo) || c == ':'; }))
                return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos || !isValidIPLiteral(authority.substr(1, close - 1)))
                return std::nullopt;
            parts.host = authority.substr(1, close - 1);
            authority.remove_prefix(close + 1);
            // After the closing bracket only a port may follow.
            if (!authority.empty() && authority[0] != ':') return std::nullopt;
        } else {
            auto colon = authority.find(':');
            parts.host = authority.substr(0, colon);
            if (!isValid(*parts.host, [](char c) { return isAllowed(c, Set::host); })) return std::nullopt;
            // Leaves either nothing or ":" and the port, the same state as after a bracketed host.
            authority.remove_prefix(parts.host->size());
        }
        if (!authority.empty()) {
            authority.remove_prefix(1); // the ":"
            for (char c : authority)
                if (!isDigit(c)) return std::nullopt;
            // "h:" gives a port that is present but empty. In "h:1:2" the second colon has already
            // failed the digit check.
            parts.port = authority;
        }
    }

    auto pathEnd = rest.find_first_of("?#");
    parts.path = rest.substr(0, pathEnd);
    if (!isValid(parts.path, [](char c) { return isAllowed(c, Set::path); })) return std::nullopt;
    rest.remove_prefix(parts.path.size());

    if (rest.starts_with('?')) {
        auto end = rest.find('#');
        // The length leaves out the "?": for "?a#f" the "#" is at 2, so one character is taken.
        // Another "?" inside is ordinary query text.
        parts.query = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        if (!isValid(*parts.query, [](char c) { return isAllowed(c, Set::query); })) return std::nullopt;
        rest.remove_prefix(parts.query->size() + 1);
    }
    if (rest.starts_with('#')) {
        parts.fragment = rest.substr(1);
        // The fragment takes everything left, so a second "#" is refused here.
        if (!isValid(*parts.fragment, [](char c) { return isAllowed(c, Set::fragment); })) return std::nullopt;
    }
    return parts;
}

std::string percentEncoded(std::string_view text, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (isAllowed(c, set)) {
            result += c;
        } else {
            // Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes
            // two escapes. Without the unsigned cast, a byte above 127 could give a negative
            // index.
            auto byte = static_cast<unsigned char>(c);
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 15];
        }
    }
    return result;
}

std::string percentDecoded(std::string_view text) {
    // Expects a hex digit; the loop checks with isHex() first.
    auto value = [](char c) { return isDigit(c) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10); };
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size() && isHex(text[index + 1]) && isHex(text[index + 2])) {
            result += static_cast<char>(value(text[index + 1]) * 16 + value(text[index + 2]));
            // Skips the digits, so decoded output is not decoded again: "%2541" becomes "%41", not
            // "A".
            index += 2;
        } else {
            result += text[index];
        }
    }
    return result;
}

std::string assemble(const std::optional<std::string_view>& scheme, const std::optional<std::string>& authority,
                     std::string_view path, const std::optional<std::string_view>& query,
                     const std::optional<std::string_view>& fragment) {
    std::string text;
    if (scheme) {
        text += *scheme;
        text += ':';
    }
    if (authority) {
        text += "//";
        text += *authority;
    }
    text += path;
    // Tests presence, not emptiness, so "a?" keeps its question mark.
    if (query) {
        text += '?';
        text += *query;
    }
    if (fragment) {
        text += '#';
        text += *fragment;
    }
    return text;
}

} // namespace kolvane::url
