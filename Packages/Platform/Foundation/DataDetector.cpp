/*
 * Finds links by splitting text at separators and judging each run between them on its own, so a
 * run gives at most one match. A run first loses what surrounds the link, then is tried as a URL
 * with a scheme, a mailto link, an e-mail address and a bare host, in that order. Addresses and
 * bare hosts depend on a set of known top-level domains, filled once when the detector is made and
 * only read afterwards. Positions are byte offsets into the whole text.
 */
#include "Platform/Foundation/DataDetector.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <unicode/uloc.h>

namespace kolvane {
namespace {

// Generic top-level domains that show up in everyday text; country codes come
// from ICU's list of regions.
constexpr std::array kGenericTopLevelDomains = {
    "aero", "app",  "arpa",   "art",   "asia", "biz",  "blog", "cat",    "cloud", "club", "com",
    "coop", "dev",  "edu",    "email", "eu",   "gov",  "info", "int",    "jobs",  "link", "live",
    "mil",  "mobi", "museum", "name",  "net",  "news", "one",  "online", "org",   "page", "pro",
    "shop", "site", "store",  "su",    "tech", "tel",  "top",  "travel", "uk",    "wiki", "xyz",
};

bool isASCIIAlphanumeric(unsigned char c) {
    return std::isalnum(c) != 0 && c < 0x80;
}

bool isSchemeCharacter(unsigned char c) {
    return isASCIIAlphanumeric(c) || c == '+' || c == '.' || c == '-';
}

// Length of the separator that starts at i (whitespace of any script, or a
// character that never belongs to a link), 0 when there is none.
std::size_t separatorLength(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == '<' || c == '>' || c == '"' || c == '`') return 1;
    // Gives 0 past the end, so the multi-byte tests below never read outside the text.
    auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && at(1) == 0xA0) return 2; // no-break space
    // Covers U+2000 to U+200B, which includes the zero-width space, then U+2028, U+2029 and the
    // narrow no-break space U+202F.
    if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8B || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;                                              // spaces, line separators
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3; // ideographic space
    return 0;
}

bool isTrailingPunctuation(char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '*';
}

// Drops closing punctuation, and closing brackets that close nothing inside the candidate.
std::string_view trimmedEnd(std::string_view candidate) {
    static constexpr std::array<std::pair<char, char>, 3> kBrackets = {{{'(', ')'}, {'[', ']'}, {'{', '}'}}};
    // Repeats because punctuation and brackets can alternate, as in "example.org).". A closing
    // bracket goes only while it outnumbers its opening one: "example.org/a_(b))" loses one
    // bracket and keeps the balanced pair.
    while (!candidate.empty()) {
        char last = candidate.back();
        if (isTrailingPunctuation(last)) {
            candidate.remove_suffix(1);
            continue;
        }
        auto bracket =
            std::find_if(kBrackets.begin(), kBrackets.end(), [&](auto& pair) { return pair.second == last; });
        if (bracket != kBrackets.end() && std::count(candidate.begin(), candidate.end(), bracket->first) <
                                              std::count(candidate.begin(), candidate.end(), bracket->second)) {
            candidate.remove_suffix(1);
            continue;
        }
        break;
    }
    return candidate;
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

// Holds the domain set and the tests that build on each other: labels make up host names, and host
// names make up addresses and bare links.
struct DataDetector::Impl {
    std::set<std::string, std::less<>> topLevelDomains;

    bool isLabel(std::string_view label) const {
        // 63 is the DNS limit for a label, counted here in bytes. Bytes from 0x80 up are let
        // through below, so names in other scripts pass as raw UTF-8.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        return std::all_of(label.begin(), label.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return isASCIIAlphanumeric(byte) || c == '-' || byte >= 0x80;
        });
    }

    // A host name of at least two labels whose last one is a known top-level domain.
    bool isHostName(std::string_view host) const {
        auto lastDot = host.rfind('.');
        // A name without a dot is refused, which keeps ordinary single words from becoming links.
        if (lastDot == std::string_view::npos) return false;
        auto topLevel = host.substr(lastDot + 1);
        if (topLevel.size() < 2 || !std::all_of(topLevel.begin(), topLevel.end(), [](char c) {
                return std::isalpha(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
            }))
            return false;
        // The set holds lower-case names, so the candidate is lowered before the lookup and
        // "Example.COM" is found.
        if (!topLevelDomains.contains(lowercased(topLevel))) return false;
        for (std::size_t start = 0; start <= lastDot;) {
            auto dot = host.find('.', start);
            if (!isLabel(host.substr(start, dot - start))) return false;
            start = dot + 1;
        }
        return true;
    }

    bool isEmailAddress(std::string_view text) const {
        // Splits at the first "@"; a second one would land in the host part, where no label allows
        // it.
        auto at = text.find('@');
        if (at == 0 || at == std::string_view::npos) return false;
        auto local = text.substr(0, at);
        bool plainLocal = std::all_of(local.begin(), local.end(), [](char c) {
            return isASCIIAlphanumeric(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' ||
                   c == '-';
        });
        return plainLocal && isHostName(text.substr(at + 1));
    }

    // host[:port][/path][?query][#fragment]
    bool isBareHostLink(std::string_view text) const {
        // Only the host and port are checked; what follows the first "/", "?" or "#" is accepted
        // as it stands.
        auto hostEnd = text.find_first_of(":/?#");
        if (!isHostName(text.substr(0, hostEnd))) return false;
        if (hostEnd == std::string_view::npos || text[hostEnd] != ':') return true;
        auto portEnd = text.find_first_of("/?#", hostEnd + 1);
        // In "example.com:8080/x" the host ends at 11 and the port at 16, which leaves 16 - 11 - 1
        // = 4 digits. With nothing after the port, npos as the length takes the rest of the text.
        auto port = text.substr(hostEnd + 1, portEnd == std::string_view::npos ? portEnd : portEnd - hostEnd - 1);
        return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    }

    // The link within one run of text between separators, if any.
    std::optional<Match> find(std::string_view token, std::size_t offset) const {
        std::size_t start = 0;
        bool hasScheme = false;
        if (auto marker = token.find("://"); marker != std::string_view::npos) {
            std::size_t schemeStart = marker;
            while (schemeStart > 0 && isSchemeCharacter(static_cast<unsigned char>(token[schemeStart - 1])))
                --schemeStart;
            while (schemeStart < marker && !std::isalpha(static_cast<unsigned char>(token[schemeStart])))
                ++schemeStart;
            if (schemeStart < marker) {
                start = schemeStart;
                hasScheme = true;
            }
        }
        if (!hasScheme) {
            // Skips opening brackets, quotes and other ASCII marks. Bytes from 0x80 up stay,
            // because a host name may begin with them.
            while (start < token.size() && static_cast<unsigned char>(token[start]) < 0x80 &&
                   !isASCIIAlphanumeric(static_cast<unsigned char>(token[start])))
                ++start;
        }
        auto candidate = trimmedEnd(token.substr(start));
        if (candidate.empty()) return std::nullopt;
        // The offset of the run and the characters skipped within it add up to a position in the
        // searched text.
        Match match{offset + start, candidate.size(), Kind::link};

        if (hasScheme) {
            auto rest = candidate.substr(candidate.find("://") + 3);
            if (rest.empty()) return std::nullopt;
            return match;
        }
        // Tested before the "@" case below, where the colon after "mailto" would make the address
        // fail. The match covers the prefix too and stays a link rather than an e-mail address.
        if (lowercased(candidate.substr(0, 7)) == "mailto:") {
            if (isEmailAddress(candidate.substr(7))) return match;
            return std::nullopt;
        }
        // With an "@", the run is an address or nothing: "example.com/@name" is not tried again as
        // a bare host.
        if (candidate.find('@') != std::string_view::npos) {
            if (!isEmailAddress(candidate)) return std::nullopt;
            match.kind = Kind::emailAddress;
            return match;
        }
        if (isBareHostLink(candidate)) return match;
        return std::nullopt;
    }
};

std::shared_ptr<const DataDetector> DataDetector::makeLinkDetector() {
    auto impl = std::make_shared<Impl>();
    for (const char* domain : kGenericTopLevelDomains)
        impl->topLevelDomains.insert(domain);
    // ICU gives the two-letter country codes in upper case, ending with a null pointer. They are
    // lowered to suit the lookup in isHostName.
    for (const char* const* region = uloc_getISOCountries(); region && *region; ++region)
        impl->topLevelDomains.insert(lowercased(*region));
    // The constructor is private, so make_shared cannot call it and the object is made with new.
    return std::shared_ptr<const DataDetector>(new DataDetector(std::move(impl)));
}

std::vector<DataDetector::Match> DataDetector::matches(std::string_view text) const {
    std::vector<Match> result;
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto skip = separatorLength(text, i)) {
            i += skip;
            continue;
        }
        std::size_t end = i;
        // Going byte by byte is enough, because each separator is recognised by its first byte,
        // which never occurs inside another UTF-8 character.
        while (end < text.size() && separatorLength(text, end) == 0)
            ++end;
        if (auto match = impl_->find(text.substr(i, end - i), i)) result.push_back(*match);
        i = end;
    }
    return result;
}

} // namespace kolvane
