/*
 * Turns a colour string into a Color by trimming it once and offering it to a fixed list of
 * parsers until one succeeds. The numeric parsers each match a regular expression, read its named
 * groups with the hexadecimal, integer or decimal scanner, and build the colour from the numbers;
 * the last one looks a word up in the keyword table. An empty result at any stage means "not this
 * notation" and passes the text on to the next parser. The only lasting state is the compiled
 * expressions, each made on first use.
 */
#include "KolvaneKit/Colors/ColorStringParser.hpp"
#include "KolvaneKit/Colors/Color+Additions.hpp"
#include "KolvaneKit/Colors/Color+Names.hpp"
#include "KolvaneKit/Extensions/RegularExpression+CaseInsensitive.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"
#include "Platform/Text/CaseMapping.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace kolvane {

namespace {

using Match = RegularExpression::Match;

// What a scanner reads from the start of a group's text: a prefix is enough,
// as long as it holds a digit. Only ASCII digits count.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Each digit shifts the value by four bits, so "ff8000" gives 0xFF8000. The digit count tells a
// real "0" from text without digits, which gives none.
std::optional<std::uint64_t> scanHex(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int digit;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        ++digits;
        // A value above max >> 4 would lose its top bits in the shift, so it is pinned to the
        // maximum; once pinned it stays there, since the maximum also passes this test.
        value = value > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                         : value << 4 | std::uint64_t(digit);
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// A signed integer; too many digits saturate.
std::optional<std::int64_t> scanInteger(std::string_view text) {
    // The sign is taken off by hand because std::from_chars does not accept a leading "+".
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto digits = std::ranges::find_if_not(text, isDigit) - text.begin();
    if (digits == 0) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    // from_chars leaves value untouched when the number is out of range, so the limit is picked
    // from the sign. The smallest int64 also lands here, as its magnitude doesn't fit, and the
    // result is still exact.
    if (error == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

// A decimal number read in single precision: sign, digits, a point, digits.
// Too big a number saturates at the largest finite one, as too long an integer
// does, and too small a one reads as zero: a component is never infinite.
std::optional<float> scanFloat(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::size_t length = std::ranges::find_if_not(text, isDigit) - text.begin();
    const bool wholeDigits = length > 0;
    bool fractionDigits = false;
    // The point may lack digits on one side: "5." and ".5" both scan, while a lone "." gives none.
    // Scanning ends at a second point, so "1.2.3" reads as 1.2. The alpha groups of the patterns
    // admit such text.
    if (length < text.size() && text[length] == '.') {
        const auto after = text.substr(length + 1);
        const auto count = std::ranges::find_if_not(after, isDigit) - after.begin();
        fractionDigits = count > 0;
        length += 1 + count;
    }
    if (!wholeDigits && !fractionDigits) return std::nullopt;
    const auto number = text.substr(0, length);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // This error covers both too large and too small. A nonzero digit before the point means too
    // large; otherwise the number is a tiny fraction and becomes 0.
    if (error == std::errc::result_out_of_range) {
        const bool large = std::ranges::any_of(number.substr(0, number.find('.')), [](char c) { return c != '0'; });
        value = large ? std::numeric_limits<double>::max() : 0;
    }
    // A double can exceed the float range without an error above, so it is capped before
    // narrowing.
    const float single =
        value > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : static_cast<float>(value);
    return negative ? -single : single;
}

// Every character written twice: "f80" becomes "ff8800".
std::string doubled(std::string_view text) {
    std::string result;
    for (char c : text)
        result.append(2, c);
    return result;
}

using Parser = std::optional<Color> (*)(std::string_view);

// Each parser compiles its expression once, on its first use.
template <const char* kPattern> const RegularExpression& expression() {
    // Every pattern instantiates its own function and so gets its own static. The patterns are
    // named arrays at namespace scope because a string literal can't be a template argument of
    // this kind.
    static const RegularExpression compiled = caseInsensitiveRegularExpression(kPattern);
    return compiled;
}

constexpr char kHexPattern[] = "^#?(?<rgb>[a-f0-9]{6})(?<alpha>[a-f0-9]{2})?$";
// The "#" is required here, unlike in the six-digit pattern: a bare "f80" is not read as
// hexadecimal and goes on to the keyword lookup.
constexpr char kShortHexPattern[] = "^#(?<rgb>[a-f0-9]{3})(?<alpha>[a-f0-9]{1})?$";
// The fourth value is optional after both "rgb" and "rgba". Channels must be whole numbers without
// a percent sign; a mix of plain and percent channels matches neither this pattern nor the next.
constexpr char kRGBPattern[] = "^rgba?\\(\\s*(?<red>[+-]?\\d+)\\s*,\\s*(?<green>[+-]?\\d+)\\s*,\\s*(?<blue>[+-]?\\d+)"
                               "\\s*(?:,\\s*(?<alpha>[+-]?[\\d\\.]+)\\s*)?\\)$";
constexpr char kRGBPercentPattern[] =
    "^rgba?\\(\\s*(?<red>[+-]?\\d+)\\%\\s*,\\s*(?<green>[+-]?\\d+)\\%\\s*,\\s*(?<blue>[+-]?\\d+)\\%"
    "\\s*(?:,\\s*(?<alpha>[+-]?[\\d\\.]+)\\s*)?\\)$";
constexpr char kHSLPattern[] =
    "^hsla?\\(\\s*(?<hue>[+-]?(?:\\d*\\.)?\\d+)(?:deg)?\\s*,\\s*(?<saturation>[+-]?[\\d\\.]+)%"
    "\\s*,\\s*(?<lightness>[+-]?[\\d\\.]+)%\\s*(?:,\\s*(?<alpha>[+-]?[\\d\\.]+)\\s*)?\\)$";
// Has no anchors, unlike the other patterns, so the first run of word characters is what gets
// looked up: "red;" yields "red".
constexpr char kKeywordPattern[] = "(?<keyword>\\w+)";

template <const char* kPattern> std::optional<Match> firstMatch(std::string_view text) {
    return expression<kPattern>().firstMatch(text);
}

// Parser 1 and 2: the digits of a group, hexadecimal.
std::optional<Color> hexColor(std::string_view rgbText, std::optional<std::string_view> alphaText) {
    auto rgb = scanHex(rgbText);
    if (!rgb) return std::nullopt;
    // The alpha group holds two digits at most, so the result stays within 0 to 1: "80" gives
    // 128/255, about 0.502.
    const std::uint64_t alpha = alphaText ? scanHex(*alphaText).value_or(255) : 255;
    return Color::withRGBA(double((*rgb >> 16) & 0xFF) / 255, double((*rgb >> 8) & 0xFF) / 255,
                           double(*rgb & 0xFF) / 255, double(alpha) / 255);
}

std::optional<Color> parseHex(std::string_view text) {
    auto match = firstMatch<kHexPattern>(text);
    if (!match) return std::nullopt;
    auto rgb = match->text(text, "rgb");
    if (!rgb) return std::nullopt;
    return hexColor(*rgb, match->text(text, "alpha"));
}

std::optional<Color> parseShortHex(std::string_view text) {
    auto match = firstMatch<kShortHexPattern>(text);
    if (!match) return std::nullopt;
    auto rgb = match->text(text, "rgb");
    if (!rgb) return std::nullopt;
    auto alpha = match->text(text, "alpha");
    // Declared outside the condition so that the string outlives the view of it that hexColor
    // receives. For "#f808" the calls see "ff8800" and "88", an alpha of 136/255.
    std::optional<std::string> alphaDoubled;
    if (alpha) alphaDoubled = doubled(*alpha);
    return hexColor(doubled(*rgb), alphaDoubled);
}

// The optional alpha of the functional notations: 1 when absent or unreadable.
float functionalAlpha(const Match& match, std::string_view text) {
    auto alpha = match.text(text, "alpha");
    if (!alpha) return 1.0f;
    // The pattern lets through text such as "..", which does not scan and so counts as opaque. The
    // value isn't clamped here.
    return scanFloat(*alpha).value_or(1.0f);
}

// The required groups of a match, each read by the scanner; none when one
// did not take part or does not scan.
template <std::size_t N, typename Scan>
auto scannedGroups(const Match& match, std::string_view text, const std::array<std::string_view, N>& names, Scan scan)
    -> std::optional<std::array<typename std::invoke_result_t<Scan, std::string_view>::value_type, N>> {
    // The element type follows the scanner: int64 for scanInteger, float for scanFloat. Values
    // keep the order of names, which callers index by position.
    std::array<typename std::invoke_result_t<Scan, std::string_view>::value_type, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        auto group = match.text(text, names[i]);
        if (!group) return std::nullopt;
        auto value = scan(*group);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return values;
}

constexpr std::array<std::string_view, 3> kChannels{"red", "green", "blue"};

std::optional<Color> parseRGB(std::string_view text) {
    auto match = firstMatch<kRGBPattern>(text);
    if (!match) return std::nullopt;
    // Channels outside 0 to 255 are kept: 300 is passed on as about 1.176.
    auto channels = scannedGroups(*match, text, kChannels, scanInteger);
    if (!channels) return std::nullopt;
    return Color::withRGBA(double((*channels)[0]) / 255, double((*channels)[1]) / 255, double((*channels)[2]) / 255,
                           functionalAlpha(*match, text));
}

std::optional<Color> parseRGBPercent(std::string_view text) {
    auto match = firstMatch<kRGBPercentPattern>(text);
    if (!match) return std::nullopt;
    // The pattern admits only whole percentages, but scanning them as floats keeps the division
    // below in single precision.
    auto channels = scannedGroups(*match, text, kChannels, scanFloat);
    if (!channels) return std::nullopt;
    // Divided in single precision.
    return Color::withRGBA((*channels)[0] / 100.0f, (*channels)[1] / 100.0f, (*channels)[2] / 100.0f,
                           functionalAlpha(*match, text));
}

std::optional<Color> parseHSL(std::string_view text) {
    auto match = firstMatch<kHSLPattern>(text);
    if (!match) return std::nullopt;
    constexpr std::array<std::string_view, 3> kNames{"hue", "saturation", "lightness"};
    auto groups = scannedGroups(*match, text, kNames, scanFloat);
    if (!groups) return std::nullopt;
    const auto& values = *groups;
    // A value that is not a number stays as it is.
    auto clamped = [](float value) { return value < 0 ? 0.0f : value > 100 ? 100.0f : value; };
    // Adding a full turn first brings hues from -360 upwards into range: -30 becomes 330. For -400
    // the remainder is -40, and the correction below makes it 320.
    float hue = std::fmod(values[0] + 360.0f, 360.0f);
    // The remainder keeps the sign of the dividend: a hue below -360 is still
    // negative here, and is wrapped into range.
    if (hue < 0) hue += 360.0f;
    return colorWithHSL(hue, clamped(values[1]), clamped(values[2]), functionalAlpha(*match, text));
}

std::optional<Color> parseKeyword(std::string_view text) {
    auto match = firstMatch<kKeywordPattern>(text);
    if (!match) return std::nullopt;
    auto keyword = match->text(text, "keyword");
    if (!keyword) return std::nullopt;
    const auto& names = namesToColorMap();
    // The table's keys are lower case and its lookup is exact, so the word is lowered first.
    auto found = names.find(CaseMapping::lowercased(*keyword));
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// The order decides ties: a bare word of six letters from a to f, such as "facade", is taken as
// hexadecimal before the keyword lookup sees it.
constexpr std::array<Parser, 6> kParsers{parseHex, parseShortHex, parseRGB, parseRGBPercent, parseHSL, parseKeyword};

} // namespace

std::optional<Color> ColorStringParser::parse(std::string_view text) {
    // Trimming comes first because the anchored patterns would reject surrounding white space.
    const auto trimmed = trimmingWhitespacesAndNewlines(text);
    for (auto parser : kParsers)
        if (auto color = parser(trimmed)) return color;
    return std::nullopt;
}

} // namespace kolvane
