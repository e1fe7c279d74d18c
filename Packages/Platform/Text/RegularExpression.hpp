#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Text/NSRange.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A compiled ICU regular expression over UTF-8 text, with numbered and named
// ("(?<name>...)") capture groups. Ranges are UTF-8 byte offsets into the
// searched text. Immutable: one object may be used from many threads at once.
class RegularExpression {
  public:
    struct Options {
        bool caseInsensitive = false;
        bool allowCommentsAndWhitespace = false;
        bool ignoreMetacharacters = false; // the pattern is a literal text
        bool dotMatchesLineSeparators = false;
        bool anchorsMatchLines = false;
        bool useUnixLineSeparators = false;
        bool useUnicodeWordBoundaries = false;
    };

    using Range = NSRange;

    // One match: the range of the whole match (group 0) and of every capture group.
    class Match {
      public:
        // The number of capture groups plus one.
        std::size_t numberOfRanges() const { return ranges_.size(); }
        // Absent for a group that took no part in the match, or a group that does not exist.
        std::optional<Range> range(std::size_t group = 0) const;
        std::optional<Range> range(std::string_view groupName) const;
        // The matched text of a group, as a view into the searched text.
        std::optional<std::string_view> text(std::string_view searched, std::size_t group = 0) const;
        std::optional<std::string_view> text(std::string_view searched, std::string_view groupName) const;
        // The range of a group in UTF-16 code units of the searched text.
        std::optional<Range> utf16Range(std::string_view searched, std::size_t group = 0) const;

      private:
        friend class RegularExpression;
        using Names = std::map<std::string, std::size_t, std::less<>>;
        Match(std::vector<std::optional<Range>> ranges, std::shared_ptr<const Names> names)
            : ranges_(std::move(ranges)), names_(std::move(names)) {}
        std::vector<std::optional<Range>> ranges_;
        std::shared_ptr<const Names> names_;
    };

    // Fails with an ICUError whose text names the pattern, the reason and where it was found, e.g.
    // "Invalid regular expression \"(a\": missing closing parenthesis at offset 2".
    static Expected<RegularExpression> make(std::string_view pattern, Options options);
    static Expected<RegularExpression> make(std::string_view pattern);
    // The pattern that matches the text literally.
    static std::string escapedPattern(std::string_view text);
    // The replacement template that inserts the text literally.
    static std::string escapedTemplate(std::string_view text);

    const std::string& pattern() const;
    std::size_t numberOfCaptureGroups() const;
    // The number of the group with that name; absent when there is none.
    std::optional<std::size_t> groupNumber(std::string_view name) const;
    // Every group name, ordered by group number.
    std::vector<std::string> groupNames() const;

    // The first match that starts at or after the byte offset.
    std::optional<Match> firstMatch(std::string_view text, std::size_t from = 0) const;
    // Every match in order, without overlaps; an empty match never repeats at one place.
    std::vector<Match> matches(std::string_view text) const;
    std::size_t numberOfMatches(std::string_view text) const;
    // Every match replaced by the template: "$0" to "$9" (more digits while they name an existing
    // group) and "${name}" insert a group, a backslash makes the next character literal, and any
    // other "$" stays as it is. A group that did not take part inserts nothing.
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;
    // The template expanded for one match of the text.
    std::string replacement(const Match& match, std::string_view text, std::string_view replacementTemplate) const;

  private:
    struct Impl;
    explicit RegularExpression(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

} // namespace kolvane
