/*
 * Runs ICU regular expressions directly on UTF-8 bytes, so the positions ICU reports are byte
 * offsets into the caller's text. make compiles the pattern, resolves its group names and counts
 * its groups into one Impl, which copies of the expression share. A search wraps the text in a
 * UText, makes its own matcher from the compiled pattern and turns what it finds into Match
 * values. These hold offsets rather than characters, so reading a group needs the searched text
 * again. Replacement uses the same walk over the matches and expands the template once for each.
 */
#include "Platform/Text/RegularExpression.hpp"

#include "Platform/Text/ICUError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <algorithm>

namespace kolvane {
namespace {

// ICU releases a UText with utext_close, not delete, so the smart pointer needs its own deleter.
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// Wraps the bytes without copying them, so the text must stay alive and unchanged while the UText
// is in use. Failure shows in the status, which callers check before they use the pointer.
UTextPtr openUTF8(std::string_view text, UErrorCode& status) {
    return UTextPtr(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
}

// Each option adds its own ICU bit, so caseInsensitive with anchorsMatchLines gives
// UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE. Under UREGEX_LITERAL ICU still honours case
// insensitivity, while the other flags lose their effect.
std::uint32_t flags(const RegularExpression::Options& options) {
    std::uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options.ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options.useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// The views refer to string literals or to ICU's static error names, so they stay valid after the
// return.
std::string_view reason(UErrorCode status) {
    switch (status) {
    case U_REGEX_RULE_SYNTAX:
        return "syntax error";
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
        return "unknown backslash escape";
    case U_REGEX_PROPERTY_SYNTAX:
        return "unknown Unicode property";
    case U_REGEX_UNIMPLEMENTED:
        return "unsupported feature";
    case U_REGEX_MISMATCHED_PAREN:
        return "mismatched parentheses";
    case U_REGEX_NUMBER_TOO_BIG:
        return "number too big";
    case U_REGEX_BAD_INTERVAL:
        return "bad {min,max} interval";
    case U_REGEX_MAX_LT_MIN:
        return "interval maximum less than its minimum";
    case U_REGEX_INVALID_BACK_REF:
        return "back reference to a group that does not exist";
    case U_REGEX_INVALID_FLAG:
        return "invalid mode flag";
    case U_REGEX_LOOK_BEHIND_LIMIT:
        return "look-behind without a bounded length";
    case U_REGEX_SET_CONTAINS_STRING:
        return "set contains a string";
    case U_REGEX_MISSING_CLOSE_BRACKET:
        return "missing closing bracket";
    case U_REGEX_INVALID_RANGE:
        return "invalid range in a set";
    case U_REGEX_PATTERN_TOO_BIG:
        return "pattern too big";
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
        return "invalid capture group name";
    default:
        // A code without wording here appears under its ICU name, such as U_REGEX_STACK_OVERFLOW.
        return u_errorName(status);
    }
}

std::string compileErrorText(std::string_view pattern, UErrorCode status, const UParseError& where) {
    auto text = fmt::format("Invalid regular expression \"{}\": {}", pattern, reason(status));
    // ICU counts the line from 1 and the offset in characters within that line.
    if (where.line > 1)
        text += fmt::format(" at line {}, offset {}", where.line, where.offset);
    else if (where.offset >= 0)
        text += fmt::format(" at offset {}", where.offset);
    return text;
}

// Compares ASCII ranges because ICU group names are ASCII letters and digits with a letter first.
// isalpha would depend on the locale.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameCharacter(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

} // namespace

// The state behind an expression, filled in by make and then reached through a pointer to const.
// The mutable part of a search, the matcher, is a local of that search and is not stored here.
struct RegularExpression::Impl {
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> compiled; // immutable once made; matchers are made per search
    // Shared with the Match objects, so a match can still look up names after its expression is
    // gone.
    std::shared_ptr<const Match::Names> names;
    // Leaves out group 0, the whole match.
    std::size_t groupCount = 0;

    // Returns null on failure, which the searches report as no match. The matcher refers to the
    // compiled pattern and to the text, so both must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(UText* text) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> made(compiled->matcher(status));
        if (U_FAILURE(status) || !made) return nullptr;
        // The matcher was made without input, and this attaches the text to search.
        made->reset(text);
        return made;
    }

    // Copies the groups out of the matcher, because its next find overwrites them. Call it only
    // after a successful find, or there are no positions to read.
    Match currentMatch(icu::RegexMatcher& matcher) const {
        std::vector<std::optional<Range>> ranges;
        const auto groups = static_cast<std::size_t>(matcher.groupCount());
        ranges.reserve(groups + 1);
        // Runs up to and including groups, as group 0 comes before the capture groups: two groups
        // give three ranges.
        for (std::size_t group = 0; group <= groups; ++group) {
            UErrorCode status = U_ZERO_ERROR;
            const auto start = matcher.start64(static_cast<std::int32_t>(group), status);
            const auto end = matcher.end64(static_cast<std::int32_t>(group), status);
            // ICU gives -1 for a group that took no part, as for the second group of "(a)|(b)" on
            // "a". The empty entry keeps the later groups at their own index.
            if (U_FAILURE(status) || start < 0 || end < start)
                ranges.emplace_back();
            else
                ranges.push_back(Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
        }
        return Match(std::move(ranges), names);
    }

    // Visits the matches from left to right until there are no more or the visitor returns false.
    // If the text cannot be opened or no matcher can be made, nothing is visited, and the caller
    // sees the same as for a text without matches.
    template <typename Visit> void forEachMatch(std::string_view text, Visit&& visit) const {
        UErrorCode status = U_ZERO_ERROR;
        auto utext = openUTF8(text, status);
        if (U_FAILURE(status)) return;
        auto search = matcher(utext.get());
        if (!search) return;
        while (search->find()) {
            if (!visit(currentMatch(*search))) return;
        }
    }
};

std::optional<RegularExpression::Range> RegularExpression::Match::range(std::size_t group) const {
    return group < ranges_.size() ? ranges_[group] : std::nullopt;
}

std::optional<RegularExpression::Range> RegularExpression::Match::range(std::string_view groupName) const {
    // Without a table of names no name can be resolved.
    if (!names_) return std::nullopt;
    auto found = names_->find(groupName);
    return found == names_->end() ? std::nullopt : range(found->second);
}

// Pass the same text that was searched. The bounds check stops a shorter one from being read past
// its end, but another text that is long enough would give unrelated characters. The view lasts
// only as long as the memory behind searched.
std::optional<std::string_view> RegularExpression::Match::text(std::string_view searched, std::size_t group) const {
    auto found = range(group);
    if (!found || found->end() > searched.size()) return std::nullopt;
    return searched.substr(found->location, found->length);
}

std::optional<std::string_view> RegularExpression::Match::text(std::string_view searched,
                                                               std::string_view groupName) const {
    auto found = range(groupName);
    if (!found || found->end() > searched.size()) return std::nullopt;
    return searched.substr(found->location, found->length);
}

// Converts both ends from the start of the text, so the cost grows with the position of the match.
// For the "b" in "éb" the byte range starts at 2 with length 1; the ends convert to 1 and 2, which
// gives start 1, length 1.
std::optional<RegularExpression::Range> RegularExpression::Match::utf16Range(std::string_view searched,
                                                                             std::size_t group) const {
    auto found = range(group);
    if (!found || found->end() > searched.size()) return std::nullopt;
    const auto start = Unicode::utf16Offset(searched, found->location);
    return Range{start, Unicode::utf16Offset(searched, found->end()) - start};
}

Expected<RegularExpression> RegularExpression::make(std::string_view pattern) {
    return make(pattern, Options{});
}

// Compiles first, then collects names and the group count from the compiled pattern, and builds
// the Impl only when all of that has worked. A failure on the way returns an error and no
// half-made expression.
Expected<RegularExpression> RegularExpression::make(std::string_view pattern, Options options) {
    UErrorCode status = U_ZERO_ERROR;
    // A position of -1 means that none was filled in. Zero would not do, because it is a real
    // offset.
    UParseError where{};
    where.line = -1;
    where.offset = -1;
    auto utext = openUTF8(pattern, status);
    if (U_FAILURE(status)) return std::unexpected(std::make_shared<ICUError>(status, "Could not read the pattern"));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(utext.get(), flags(options), where, status));
    if (U_FAILURE(status) || !compiled)
        return std::unexpected(std::make_shared<ICUError>(status, compileErrorText(pattern, status, where)));

    // ICU looks names up but cannot list them: take every "(?<name" of the pattern as a candidate
    // and keep those ICU knows. An escaped or bracketed one is no group and ICU does not know it.
    auto names = std::make_shared<Match::Names>();
    // In "(?<year>x)" the search hits at 0, start is 3 and end stops at 7 on the ">", which leaves
    // "year". Moving on by one character after each hit also finds groups nested inside others.
    for (auto at = pattern.find("(?<"); at != std::string_view::npos; at = pattern.find("(?<", at + 1)) {
        auto start = at + 3;
        auto end = start;
        // Drops the look-behinds "(?<=" and "(?<!", which begin with the same three characters.
        if (end >= pattern.size() || !isNameStart(pattern[end])) continue;
        while (end < pattern.size() && isNameCharacter(pattern[end]))
            ++end;
        if (end >= pattern.size() || pattern[end] != '>') continue;
        const auto name = pattern.substr(start, end - start);
        UErrorCode lookup = U_ZERO_ERROR;
        // The name is a slice of the pattern without a terminating zero, so its length is passed
        // along.
        const auto number = compiled->groupNumberFromName(name.data(), static_cast<std::int32_t>(name.size()), lookup);
        // The lookup has its own status, so a name ICU rejects does not make the whole pattern
        // fail. A name met twice keeps its first entry.
        if (U_SUCCESS(lookup) && number > 0) names->emplace(std::string(name), static_cast<std::size_t>(number));
    }

    // Only a matcher knows the number of groups.
    std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(status));
    if (U_FAILURE(status) || !probe)
        return std::unexpected(std::make_shared<ICUError>(status, "Could not make a matcher for the pattern"));
    const auto groupCount = static_cast<std::size_t>(probe->groupCount());
    // A matcher refers to its pattern, so the probe ends before the pattern moves into the Impl.
    probe.reset();

    auto impl = std::make_shared<Impl>();
    impl->groupCount = groupCount;
    impl->pattern = std::string(pattern);
    impl->compiled = std::move(compiled);
    impl->names = std::move(names);
    return RegularExpression(std::move(impl));
}

// Puts a backslash before each character in kSpecial, so "a.b" becomes "a\.b". Bytes of multi-byte
// characters are not in that ASCII list and pass through unchanged.
std::string RegularExpression::escapedPattern(std::string_view text) {
    static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}#-/ \t\n\r";
    std::string escaped;
    // Each byte yields at most two, so the string does not have to grow again.
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) escaped.push_back('\\');
        // A backslash before a white-space character would still be skipped in comment mode, so spell them out.
        if (c == '\t')
            escaped.push_back('t');
        else if (c == '\n')
            escaped.push_back('n');
        else if (c == '\r')
            escaped.push_back('r');
        else
            escaped.push_back(c);
    }
    return escaped;
}

// Only the backslash and "$" mean something to replacement. "$5" becomes "\$5", which expands back
// to "$5" instead of inserting group 5.
std::string RegularExpression::escapedTemplate(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (c == '\\' || c == '$') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

const std::string& RegularExpression::pattern() const {
    return impl_->pattern;
}

std::size_t RegularExpression::numberOfCaptureGroups() const {
    return impl_->groupCount;
}

std::optional<std::size_t> RegularExpression::groupNumber(std::string_view name) const {
    auto found = impl_->names->find(name);
    if (found == impl_->names->end()) return std::nullopt;
    return found->second;
}

// The map is ordered by name, so the pairs are turned round to put the number first and then
// sorted.
std::vector<std::string> RegularExpression::groupNames() const {
    std::vector<std::pair<std::size_t, std::string>> numbered;
    for (const auto& [name, number] : *impl_->names)
        numbered.emplace_back(number, name);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    for (auto& entry : numbered)
        names.push_back(std::move(entry.second));
    return names;
}

// An offset equal to the size is allowed, since a pattern such as "$" can match the empty end of
// the text. A failed search is also reported as no match.
std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text, std::size_t from) const {
    if (from > text.size()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto utext = openUTF8(text, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto search = impl_->matcher(utext.get());
    // The search begins at from but still runs over the whole text, so "^" does not match at from
    // merely because the search starts there.
    if (!search || !search->find(static_cast<std::int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
    return impl_->currentMatch(*search);
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> found;
    impl_->forEachMatch(text, [&](Match match) {
        found.push_back(std::move(match));
        return true;
    });
    return found;
}

// Builds a Match for each occurrence just as matches does, but keeps none of them.
std::size_t RegularExpression::numberOfMatches(std::string_view text) const {
    std::size_t count = 0;
    impl_->forEachMatch(text, [&](const Match&) {
        ++count;
        return true;
    });
    return count;
}

// Scans the template once from left to right. The match should come from this expression and this
// text: group names are checked against the expression, while the ranges are read from the match.
std::string RegularExpression::replacement(const Match& match, std::string_view text,
                                           std::string_view replacementTemplate) const {
    std::string result;
    // currentMatch stores group 0 in each match it makes, so this does not drop below zero.
    const auto groups = match.numberOfRanges() - 1;
    auto append = [&](std::optional<std::string_view> group) {
        if (group) result.append(*group);
    };
    for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
        const char c = replacementTemplate[i];
        if (c == '\\') {
            // The next character, whole if it is a multi-byte one, stands for itself.
            if (++i >= replacementTemplate.size()) break;
            auto length = std::size_t{1};
            while (i + length < replacementTemplate.size() &&
                   (static_cast<unsigned char>(replacementTemplate[i + length]) & 0xC0) == 0x80)
                ++length;
            result.append(replacementTemplate.substr(i, length));
            // Stops on the last byte of the character, because the loop header adds one more. For
            // "\é" length is 2 and i moves on by one here.
            i += length - 1;
        } else if (c == '$' && i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                   replacementTemplate[i + 1] <= '9') {
            std::size_t group = static_cast<std::size_t>(replacementTemplate[++i] - '0');
            while (i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                   replacementTemplate[i + 1] <= '9') {
                const auto longer = group * 10 + static_cast<std::size_t>(replacementTemplate[i + 1] - '0');
                // Takes digits only while the number names an existing group. With three groups
                // "$12" inserts group 1 and then a plain "2"; with twelve it inserts group 12. To
                // put a digit right after a group, escape it, as in "$1\2".
                if (longer > groups) break;
                group = longer;
                ++i;
            }
            // A first digit beyond the last group, such as "$9" with three groups, inserts
            // nothing.
            append(match.text(text, group));
        } else if (c == '$' && i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] == '{') {
            const auto close = replacementTemplate.find('}', i + 2);
            const auto name = close == std::string_view::npos ? std::string_view{}
                                                              : replacementTemplate.substr(i + 2, close - (i + 2));
            if (close != std::string_view::npos && groupNumber(name)) {
                append(match.text(text, name));
                i = close;
            } else {
                // For an unknown name or a missing "}" only the "$" is copied and i stays put. The
                // rest is then scanned as usual, so "${nope}" comes out unchanged, while a "$1"
                // inside the braces is still expanded.
                result.push_back(c);
            }
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// Alternates untouched text with expanded templates. For "a1b2", the pattern "[0-9]" and the
// template "<$0>", it appends "a", "<1>", "b" and "<2>".
std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
    std::string result;
    std::size_t copied = 0;
    impl_->forEachMatch(text, [&](const Match& match) {
        // Group 0 is present after a successful find, so the range can be read without a check.
        const auto whole = *match.range();
        result.append(text.substr(copied, whole.location - copied));
        result.append(replacement(match, text, replacementTemplate));
        // The end of the last match taken over. Matches come in order and do not overlap, so the
        // next one starts here or later and the length above cannot go negative.
        copied = whole.end();
        return true;
    });
    // Adds what follows the last match, or the whole text when there was none.
    result.append(text.substr(copied));
    return result;
}

} // namespace kolvane
