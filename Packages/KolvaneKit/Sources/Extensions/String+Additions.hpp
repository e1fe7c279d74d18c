#pragma once
#include "Platform/Foundation/URL.hpp"
#include "Platform/Text/NSRange.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Additions to UTF-8 text. A character is an extended grapheme cluster (a
// carriage return with its line feed is one); characters and texts compare
// equal when canonically equivalent. Ill-formed UTF-8 reads as U+FFFD where
// characters are looked at, and is kept byte for byte where it is not.
namespace kolvane {

// Digests and keys.

// SHA-256 of the text's bytes as 64 lower-case hexadecimal characters; always present.
std::optional<std::string> sha256(std::string_view text);
// SHA-256 of the text's bytes immediately followed by the salt's.
std::optional<std::string> sha256(std::string_view text, std::string_view salt);
// SHA-256 of 64 secure random bytes: 64 hexadecimal characters, new on every call.
std::optional<std::string> randomKey();

// Home folder and paths.

// Replaces a "~" that stands for the home folder, first of the text or first after a leading
// "file://", and alone or followed by "/", by the home folder's path. Nothing else changes:
// "~alice/x" (another user's folder) and a "~" further on stay as they are.
void expandTilde(std::string& text);
// Drops a leading "file://", then replaces a leading home folder path by "~" when it is the
// whole folder (the text ends there or goes on with "/"): "<home>2/x" is not "~2/x".
void abbreviateWithTilde(std::string& text);
std::string expandingTilde(std::string_view text);
std::string abbreviatingWithTilde(std::string_view text);
// For a text with a "/", the absolute path (from the current folder) with symbolic links and
// "." and ".." resolved as far as the path exists, without a trailing "/"; else the text itself.
std::string resolvingSymlinks(std::string_view text);
// "/tmp/scratch.tiff" gives "scratch.tiff"; "/tmp/" gives "tmp"; "/" gives "/".
std::string lastPathComponent(std::string_view path);
// "/tmp/scratch.tiff" gives "/tmp"; "/tmp/" and "/tmp" give "/"; "scratch.tiff" gives "".
std::string deletingLastPathComponent(std::string_view path);
// "/tmp/scratch.tiff" gives "/tmp/scratch"; ".tiff" stays; "/tmp/" gives "/tmp".
std::string deletingPathExtension(std::string_view path);

// Prefixes, suffixes and case. Lowercasing is the full Unicode mapping of the root locale.

// Whether the text's first characters are those of the prefix; true for an empty prefix.
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// Whether the text starts with any of the prefixes; false for an empty list.
bool starts(std::string_view text, const std::vector<std::string>& withAny);
bool startsCaseInsensitive(std::string_view text, std::string_view prefix);
// Whether the lowercased argument's characters occur in a row in the lowercased text.
bool containsCaseInsensitive(std::string_view text, std::string_view other);
std::string prepending(std::string_view text, std::string_view prefix);
// The text without as many leading (trailing) characters as the argument has, when it
// starts (ends) with it; else the text unchanged.
std::string removingPrefix(std::string_view text, std::string_view prefix);
std::string removingSuffix(std::string_view text, std::string_view suffix);

// Trimming and emptiness.

// Drops leading characters whose first scalar is White_Space (line breaks count).
std::string trimmingLeadingWhitespace(std::string_view text);
// Drops scalars of the white-space-and-newline set (space separators, tab, line feed to
// carriage return, U+0085, U+2028, U+2029) from both ends.
std::string trimmingWhitespacesAndNewlines(std::string_view text);
std::optional<std::string> nonEmptyOrNil(std::string_view text);
std::optional<std::string> nonEmptyOrNil(const std::string& text);
std::optional<std::string> nonEmptyOrNil(const char* text);
std::optional<std::string> nonEmptyOrNil(const std::optional<std::string>& text);

// Encoding and escaping.

// The percent-decoded text; the text unchanged when an escape is malformed or the bytes are not UTF-8.
std::string withoutPercentEncoding(std::string_view text);
// The text with everything outside the URL-query-allowed set percent-encoded, parsed as a URL.
std::optional<URL> encodedURL(std::string_view text);
// Base64 of the bytes (standard alphabet, padded, no line breaks).
std::string base64(std::string_view text);
// Line feed, double quote, tab and carriage return written as backslash escapes; backslashes stay.
std::string withEscapedCharacters(std::string_view text);
// Every "<...>" tag replaced by the replacement, a template in which "$0" to "$9" insert groups.
std::string removingHTMLTags(std::string_view text, std::string_view replacement = "");

// Transliteration and slugs.

// Through "Any-Latin; Latin-ASCII; Any-Lower"; the text unchanged when that fails.
std::string latinTransformed(std::string_view text);
// The ASCII letters, digits and hyphens of the transliterated text, runs joined by "-";
// absent when nothing is left.
std::optional<std::string> slugified(std::string_view text);

// Ranges and positions.

// Byte offsets: 0, then the offset right after every line feed, carriage return, or pair of both.
std::vector<std::size_t> lineOffsets(std::string_view text);
// Location 0 and the number of characters.
NSRange fullRange(std::string_view text);
// Location 0 and the number of UTF-16 code units.
NSRange fullUTF16Range(std::string_view text);

// Regular expressions (ICU syntax).

// The text of the first match; absent when nothing matches or the pattern does not compile.
std::optional<std::string> firstMatch(std::string_view text, std::string_view ofRegex);
// The texts of every match in order; empty, with a debug line logged, when the pattern does not compile.
std::vector<std::string> matches(std::string_view text, std::string_view ofRegex);

// Emoji. A character argument is one character of a text.

// The first scalar has the Emoji property and is U+238D or above.
bool isSimpleEmoji(std::string_view character);
// More than one scalar, the first with the Emoji property (keycaps, "⌚" with U+FE0F, ...).
bool isCombinedIntoEmoji(std::string_view character);
bool isEmoji(std::string_view character);
bool containsEmoji(std::string_view text);
// False for the empty text.
bool containsOnlyEmoji(std::string_view text);
bool isSingleEmoji(std::string_view text);
std::vector<std::string> emojis(std::string_view text);
std::string emojiString(std::string_view text);
std::vector<char32_t> emojiScalars(std::string_view text);

} // namespace kolvane
