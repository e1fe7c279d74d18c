/*
 * Works on UTF-8 text: digests, paths, prefix and case tests, trimming, escaping, transliteration,
 * pattern matching and emoji. The unit differs by task: whole characters where texts are compared
 * or counted, scalars where both ends are trimmed, raw bytes for digests, percent codes and path
 * separators. Comparisons go through NormalizedCharacters, so matching texts may differ in byte
 * length, and the removing functions therefore cut by character count. expandTilde and
 * abbreviateWithTilde edit their argument in place and have copying forms; the other functions
 * return new values. No mutable state is shared, so calls need no order.
 */
#include "KolvaneKit/Extensions/String+Additions.hpp"

#include "KolvaneKit/Extensions/Data+Additions.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Security/SecureRandom.hpp"
#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Graphemes.hpp"
#include "Platform/Text/Normalization.hpp"
#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/Transliterator.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kolvane {
namespace {

constexpr std::string_view kFileScheme = "file://";
// The steps run from left to right, and their order matters: other scripts must become Latin
// before Latin-ASCII can strip the accents.
constexpr std::string_view kLatinTransform = "Any-Latin; Latin-ASCII; Any-Lower";
// Scalars at or above this one that have the Emoji property are emoji on their own; below it
// (digits, "#", "*", several signs and arrows) they count only inside a longer character.
constexpr char32_t kFirstSimpleEmoji = 0x238D;

// Trailing slashes are cut so that the path joins cleanly with what follows it: a home of
// "/Users/me/" becomes "/Users/me", and "~/x" then expands with a single slash between the two.
// The size test keeps a home of "/" from becoming empty.
std::string homePath() {
    auto home = ProcessInfo::homeDirectory().string();
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

// The characters of the text, each in NFC, so that equal views mean canonically equivalent characters.
struct NormalizedCharacters {
    explicit NormalizedCharacters(std::string_view text)
        : normalized(Normalization::nfc(text)), characters(Graphemes::split(normalized)) {}
    // Must stay declared before characters: members are initialised in this order, and the views
    // point into this string. For the same reason an instance should be used where it was built,
    // since the views in a copy would still refer to the source's string.
    std::string normalized;
    std::vector<std::string_view> characters;
};

// The size test has to come first, because std::equal with three iterators reads as many
// characters from the text as the prefix has. Whole characters are compared, so "\r" is no prefix
// of "\r\n", although its byte is.
bool startsWithCharacters(const NormalizedCharacters& text, const NormalizedCharacters& prefix) {
    return prefix.characters.size() <= text.characters.size() &&
           std::equal(prefix.characters.begin(), prefix.characters.end(), text.characters.begin());
}

// Walks both lists backwards from their last characters; the size test again keeps std::equal
// inside the text.
bool endsWithCharacters(const NormalizedCharacters& text, const NormalizedCharacters& suffix) {
    return suffix.characters.size() <= text.characters.size() &&
           std::equal(suffix.characters.rbegin(), suffix.characters.rend(), text.characters.rbegin());
}

// The platform's white-space-and-newline set: space separators, tab, line feed to carriage
// return, U+0085 and the line and paragraph separators, which is exactly White_Space.
bool isWhitespaceOrNewline(char32_t scalar) {
    return Unicode::hasProperty(scalar, Unicode::Property::whiteSpace);
}

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for other bytes, which
// withoutPercentEncoding takes as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result is a view into the argument and lives no longer than it. The size test leaves one
// slash standing, so "///" gives "/" and the root is never lost.
std::string_view trimmedTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

// MARK: Digests and keys

std::optional<std::string> sha256(std::string_view text) {
    // The bytes are hashed as they stand, without normalisation, so two texts that hasPrefix
    // treats as equal can have different digests. The span selects the byte overload; passing the
    // text itself would call this function again.
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> sha256(std::string_view text, std::string_view salt) {
    std::string joined;
    joined.reserve(text.size() + salt.size());
    joined.append(text).append(salt);
    return sha256(std::string_view(joined));
}

std::optional<std::string> randomKey() {
    // SecureRandom stops the process rather than hand out weak bytes, so a key is always made.
    return sha256(SecureRandom::bytes(64));
}

// MARK: Home folder and paths

void expandTilde(std::string& text) {
    const std::size_t at = std::string_view(text).starts_with(kFileScheme) ? kFileScheme.size() : 0;
    if (Graphemes::first(std::string_view(text).substr(at)) != "~") return;
    text.replace(at, 1, homePath());
}

void abbreviateWithTilde(std::string& text) {
    if (std::string_view(text).starts_with(kFileScheme)) text.erase(0, kFileScheme.size());
    const auto home = homePath();
    if (!hasPrefix(text, home)) return;
    text = "~" + removingPrefix(text, home);
}

std::string expandingTilde(std::string_view text) {
    std::string copy(text);
    expandTilde(copy);
    return copy;
}

std::string abbreviatingWithTilde(std::string_view text) {
    std::string copy(text);
    abbreviateWithTilde(copy);
    return copy;
}

std::string resolvingSymlinks(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return std::string(text);
    // The error-code overloads report file system failures here instead of throwing. When no
    // absolute path can be made, the text is returned as it came.
    std::error_code error;
    auto path = std::filesystem::absolute(std::filesystem::path(text), error);
    if (error) return std::string(text);
    auto resolved = std::filesystem::weakly_canonical(path, error);
    // Fallback when the links can't be resolved: "." and ".." are removed from the path's text
    // alone, without consulting the file system.
    if (error) resolved = path.lexically_normal();
    return std::string(trimmedTrailingSlashes(resolved.string()));
}

std::string lastPathComponent(std::string_view path) {
    // Trimming first makes a trailing slash irrelevant; otherwise "/tmp/" would give an empty
    // name. After it, a path ending in "/" can only be the root, which the next line handles.
    path = trimmedTrailingSlashes(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = trimmedTrailingSlashes(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    // Repeated separators before the last name go too: "/a//b" is first cut to "/a/" and then
    // trimmed to "/a".
    auto head = trimmedTrailingSlashes(path.substr(0, slash));
    // What stays of an absolute path is at least the root.
    return head.empty() ? "/" : std::string(head);
}

std::string deletingPathExtension(std::string_view path) {
    path = trimmedTrailingSlashes(path);
    const auto slash = path.rfind('/');
    // The dot is searched for in the whole path, so the start of the last name decides whether it
    // counts. In "/tmp.d/file" the name starts at 7 and the last dot is at 4, so nothing is cut.
    // In "a.tar.gz" just ".gz" goes.
    const auto start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    // A leading dot names a hidden file; it starts no extension.
    if (dot == std::string_view::npos || dot <= start) return std::string(path);
    return std::string(path.substr(0, dot));
}

// MARK: Prefixes, suffixes and case

bool hasPrefix(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    return startsWithCharacters(NormalizedCharacters(text), NormalizedCharacters(prefix));
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    if (suffix.empty()) return true;
    return endsWithCharacters(NormalizedCharacters(text), NormalizedCharacters(suffix));
}

bool starts(std::string_view text, const std::vector<std::string>& withAny) {
    if (withAny.empty()) return false;
    // The text is normalised and split once here, then reused for each prefix, which calling
    // hasPrefix in the loop would repeat.
    const NormalizedCharacters characters(text);
    return std::ranges::any_of(withAny, [&](const std::string& prefix) {
        return prefix.empty() || startsWithCharacters(characters, NormalizedCharacters(prefix));
    });
}

bool startsCaseInsensitive(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    return hasPrefix(CaseMapping::lowercased(text), CaseMapping::lowercased(prefix));
}

bool containsCaseInsensitive(std::string_view text, std::string_view other) {
    // Needed for an empty text: the search would return the start, which is then also the end, and
    // the test below would read that as not found.
    if (other.empty()) return true;
    const NormalizedCharacters haystack(CaseMapping::lowercased(text));
    const NormalizedCharacters needle(CaseMapping::lowercased(other));
    return std::ranges::search(haystack.characters, needle.characters).begin() != haystack.characters.end();
}

std::string prepending(std::string_view text, std::string_view prefix) {
    std::string result;
    result.reserve(prefix.size() + text.size());
    return result.append(prefix).append(text);
}

std::string removingPrefix(std::string_view text, std::string_view prefix) {
    if (!hasPrefix(text, prefix)) return std::string(text);
    // Cuts by characters because the byte lengths can differ: "é" takes 2 bytes as one scalar but
    // 3 as "e" with U+0301. Cutting a decomposed text by the 2 bytes of a composed prefix would
    // leave half of the accent behind. The rest keeps its original bytes.
    return std::string(text.substr(Graphemes::prefix(text, Graphemes::count(prefix)).size()));
}

std::string removingSuffix(std::string_view text, std::string_view suffix) {
    if (!hasSuffix(text, suffix)) return std::string(text);
    return std::string(Graphemes::droppingLast(text, Graphemes::count(suffix)));
}

// MARK: Trimming and emptiness

std::string trimmingLeadingWhitespace(std::string_view text) {
    const auto boundaries = Graphemes::boundaries(text);
    std::size_t start = 0;
    // Each pair of neighbouring boundaries encloses one character. Writing the test as i + 1
    // avoids an unsigned wrap when the list is empty. A space with a combining mark is dropped
    // whole here, while trimmingWhitespacesAndNewlines would drop the space and keep the mark.
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto first = Unicode::firstScalar(text.substr(boundaries[i]));
        if (!first || !Unicode::hasProperty(*first, Unicode::Property::whiteSpace)) break;
        start = boundaries[i + 1];
    }
    return std::string(text.substr(start));
}

std::string trimmingWhitespacesAndNewlines(std::string_view text) {
    const auto scalars = Unicode::scalars(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    // For a text of nothing but white space this loop runs until first equals last; the second
    // loop then doesn't start, and the cut has length zero.
    while (first < last && isWhitespaceOrNewline(scalars[first]))
        ++first;
    while (last > first && isWhitespaceOrNewline(scalars[last - 1]))
        --last;
    // Cut at scalar boundaries so that the kept middle stays byte for byte.
    const auto boundaries = Unicode::scalarBoundaries(text);
    return std::string(text.substr(boundaries[first], boundaries[last] - boundaries[first]));
}

std::optional<std::string> nonEmptyOrNil(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// This overload and the next keep calls unambiguous: a std::string or a literal converts equally
// well to a string view and to an optional string.
std::optional<std::string> nonEmptyOrNil(const std::string& text) {
    return nonEmptyOrNil(std::string_view(text));
}

std::optional<std::string> nonEmptyOrNil(const char* text) {
    // A null pointer counts as empty and gives no value; a string view must not be built from
    // null.
    return nonEmptyOrNil(std::string_view(text ? text : ""));
}

std::optional<std::string> nonEmptyOrNil(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return nonEmptyOrNil(std::string_view(*text));
}

// MARK: Encoding and escaping

std::string withoutPercentEncoding(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text. In "50%25" the sign is at 2 and 4 is below the
        // size 5, so 2 * 16 + 5 = 37 appends "%". In "100%" no digits follow, and the whole text
        // is returned undecoded, including escapes already handled.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::string(text);
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!Unicode::isValidUTF8(decoded)) return std::string(text);
    return decoded;
}

std::optional<URL> encodedURL(std::string_view text) {
    // The URL-query-allowed set: ASCII letters and digits and these marks.
    static constexpr std::string_view kAllowedMarks = "!$&'()*+,-./:;=?@_~";
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        // The unsigned copy keeps the shift below from giving a negative index for bytes above
        // 0x7F. Multi-byte characters are encoded byte by byte: "é" becomes "%C3%A9". "%" is not
        // an allowed mark, so an existing "%20" becomes "%2520"; pass text that isn't encoded yet.
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kAllowedMarks.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    if (encoded.empty()) return std::nullopt;
    return URL::parse(encoded);
}

std::string base64(std::string_view text) {
    return base64Encoded(text);
}

std::string withEscapedCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\n':
            escaped += "\\n";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string removingHTMLTags(std::string_view text, std::string_view replacement) {
    // Compiled on the first call and kept for later ones. The pattern wants at least one character
    // between the brackets, so "<>" stays, as does a "<" with no ">" after it.
    static const auto tag = RegularExpression::make("<[^>]+>");
    return tag ? tag->replacingMatches(text, replacement) : std::string(text);
}

// MARK: Transliteration and slugs

std::string latinTransformed(std::string_view text) {
    auto transformed = Transliterator::transform(kLatinTransform, text);
    return transformed ? std::move(*transformed) : std::string(text);
}

std::optional<std::string> slugified(std::string_view text) {
    const auto latin = latinTransformed(text);
    std::string slug;
    std::string piece;
    auto endPiece = [&] {
        // Skipping empty pieces means several dropped bytes in a row make one separator, and none
        // appears at either end: "  Crème, brûlée!" gives "creme-brulee". Hyphens in the text
        // belong to pieces, so "a - b" gives "a---b".
        if (piece.empty()) return;
        if (!slug.empty()) slug.push_back('-');
        slug += piece;
        piece.clear();
    };
    for (char c : latin) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (kept)
            piece.push_back(c);
        else
            endPiece();
    }
    // The loop closes a piece on a dropped byte, so one that reaches the end of the text is added
    // here.
    endPiece();
    return nonEmptyOrNil(slug);
}

// MARK: Ranges and positions

std::vector<std::size_t> lineOffsets(std::string_view text) {
    // The first line starts at 0 even in an empty text. "a\r\nb" gives 0 and 3, as the pair is one
    // character, and a text ending in a line break gets a last offset equal to its size.
    std::vector<std::size_t> offsets{0};
    const auto boundaries = Graphemes::boundaries(text);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto character = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (character == "\n" || character == "\r" || character == "\r\n") offsets.push_back(boundaries[i + 1]);
    }
    return offsets;
}

NSRange fullRange(std::string_view text) {
    return NSRange{0, Graphemes::count(text)};
}

// Differs from fullRange wherever a character needs more than one code unit: U+1F600 has length 1
// there and 2 here. Use the one whose unit the receiver of the range counts in.
NSRange fullUTF16Range(std::string_view text) {
    return NSRange{0, Unicode::utf16Length(text)};
}

// MARK: Regular expressions

std::optional<std::string> firstMatch(std::string_view text, std::string_view ofRegex) {
    auto expression = RegularExpression::make(ofRegex);
    if (!expression) return std::nullopt;
    auto match = expression->firstMatch(text);
    if (!match) return std::nullopt;
    // An empty match is still a match: "x*" on "abc" gives a present, empty string.
    return std::string(*match->text(text));
}

std::vector<std::string> matches(std::string_view text, std::string_view ofRegex) {
    auto expression = RegularExpression::make(ofRegex);
    if (!expression) return {};
    std::vector<std::string> found;
    for (const auto& match : expression->matches(text)) {
        if (auto matched = match.text(text)) found.emplace_back(*matched);
    }
    return found;
}

// MARK: Emoji

bool isSimpleEmoji(std::string_view character) {
    // The digit "7" has the Emoji property, but its scalar 0x37 lies below the limit, so alone it
    // is rejected. Followed by U+FE0F and U+20E3 it is accepted by isCombinedIntoEmoji.
    const auto first = Unicode::firstScalar(character);
    return first && *first >= kFirstSimpleEmoji && Unicode::hasProperty(*first, Unicode::Property::emoji);
}

bool isCombinedIntoEmoji(std::string_view character) {
    const auto first = Unicode::firstScalar(character);
    // Relies on getting a single character: the text "12" also has two scalars and a first one
    // with the Emoji property, so it would pass. The functions below split the text first.
    return first && Unicode::scalarCount(character) > 1 && Unicode::hasProperty(*first, Unicode::Property::emoji);
}

bool isEmoji(std::string_view character) {
    return isSimpleEmoji(character) || isCombinedIntoEmoji(character);
}

bool containsEmoji(std::string_view text) {
    return std::ranges::any_of(Graphemes::split(text), [](std::string_view c) { return isEmoji(c); });
}

bool containsOnlyEmoji(std::string_view text) {
    const auto characters = Graphemes::split(text);
    // The emptiness test is needed because all_of is true for an empty list.
    return !characters.empty() && std::ranges::all_of(characters, [](std::string_view c) { return isEmoji(c); });
}

bool isSingleEmoji(std::string_view text) {
    return Graphemes::count(text) == 1 && containsEmoji(text);
}

std::vector<std::string> emojis(std::string_view text) {
    std::vector<std::string> found;
    for (auto character : Graphemes::split(text)) {
        if (isEmoji(character)) found.emplace_back(character);
    }
    return found;
}

std::string emojiString(std::string_view text) {
    std::string joined;
    for (const auto& emoji : emojis(text))
        joined += emoji;
    return joined;
}

// Flattens the emoji in text order, so the borders between them are lost: a keycap "1" adds three
// scalars, U+0031, U+FE0F and U+20E3.
std::vector<char32_t> emojiScalars(std::string_view text) {
    std::vector<char32_t> scalars;
    for (const auto& emoji : emojis(text)) {
        for (auto scalar : Unicode::scalars(emoji))
            scalars.push_back(scalar);
    }
    return scalars;
}

} // namespace kolvane
