#include "launcher/ExceptionReport.hpp"

#include <charconv>
#include <regex>
#include <string>

namespace kolvane::launcher {

namespace {

// The position is the last bracketed part: the file may hold spaces, the
// numbers may not.
const std::regex& positionPattern() {
    static const std::regex pattern(R"(^([\s\S]*) \[(.+?) (\d+):(\d+)(?: to (\d+):(\d+))?\]$)");
    return pattern;
}

// A number too long for 64 bits stays a text rather than failing.
Value number(const std::ssub_match& match) {
    const std::string digits = match.str();
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return Value(digits);
    return Value(value);
}

} // namespace

ValueMap exceptionFields(std::string_view title, std::string_view description) {
    ValueMap fields{{"title", Value(title)}, {"description", Value(description)}};
    std::string head(description);
    std::smatch match;
    const std::string text(description);
    if (std::regex_match(text, match, positionPattern())) {
        head = match[1].str();
        fields["file"] = Value(match[2].str());
        fields["line"] = number(match[3]);
        fields["column"] = number(match[4]);
        if (match[5].matched) {
            fields["endLine"] = number(match[5]);
            fields["endColumn"] = number(match[6]);
        }
    }
    // Names hold no ": "; the message is the rest.
    if (auto separator = head.find(": "); separator != std::string::npos) {
        fields["name"] = Value(head.substr(0, separator));
        fields["message"] = Value(head.substr(separator + 2));
    } else if (!head.empty() && head.find(' ') == std::string::npos) {
        fields["name"] = Value(head);
    }
    return fields;
}

} // namespace kolvane::launcher
